// Every saved fuzz input, through the fuzz targets' own entry functions.
#include "fuzz/DspEntries.h"
#include "tests/support/FuzzReplay.h"

using fuzzreplay::replay;

TEST(FuzzRegression, WavReaderSurvivesEverySavedInput) { replay("wav", fuzzentry::wav); }
TEST(FuzzRegression, CalibrationReaderSurvivesEverySavedInput) { replay("calibration", fuzzentry::calibration); }
TEST(FuzzRegression, OutputNamingSurvivesEverySavedInput) { replay("naming", fuzzentry::naming); }
