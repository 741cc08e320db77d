/*
 * Entry point: the JUCE macro creates the application object and runs it.
 */
#include "app/TessivoApplication.h"

START_JUCE_APPLICATION (TessivoApplication)
