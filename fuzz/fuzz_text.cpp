/*
 * Fuzzes quennix::clsTextFile; parser state can carry over from one input to the next.
 */
#include "FuzzReader.hpp"
#include "clsTextFile.hpp"

OMBRISK_FUZZ_READER(quennix::clsTextFile, "txt")
