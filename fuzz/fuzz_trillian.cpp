/*
 * Fuzzes quennix::clsTrillian; links into its own executable, since every target defines
 * LLVMFuzzerTestOneInput.
 */
#include "FuzzReader.hpp"
#include "clsTrillian.hpp"

OMBRISK_FUZZ_READER(quennix::clsTrillian, "xml")
