// Every saved fuzz input, through the fuzz targets' own entry functions.
#include "fuzz/CliEntries.h"
#include "tests/support/FuzzReplay.h"

using fuzzreplay::replay;

TEST(FuzzRegression, ArgumentParserSurvivesEverySavedInput) { replay("args", fuzzentry::args); }
