// The real logs in ../shared/samples are read in place. Where they are missing a test is skipped,
// but on CI (CI set) that is a failure: a run without them must not pass by skipping what they check.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#define OMBRISK_REQUIRE_SAMPLE(present, what)                                   \
    do {                                                                        \
        if (!(present)) {                                                       \
            if (std::getenv("CI")) FAIL() << "the shared sample is missing: " << what; \
            GTEST_SKIP() << "the shared sample is missing: " << what;           \
        }                                                                       \
    } while (0)
