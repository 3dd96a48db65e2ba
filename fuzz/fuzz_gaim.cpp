/*
 * Fuzzes quennix::clsGaimLog; a thrown Error counts as refused input, not a finding.
 */
#include "FuzzReader.hpp"
#include "clsGaimLog.hpp"

OMBRISK_FUZZ_READER(quennix::clsGaimLog, "html")
