/*
 * Fuzzes quennix::clsMSNLog, then reads the text and sender of each parsed entry.
 */
#include "FuzzReader.hpp"
#include "clsMSNLog.hpp"

OMBRISK_FUZZ_READER(quennix::clsMSNLog, "xml")
