// Test fixture over the counting hooks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

#include "counting_hooks.h"

namespace zvtest {

// Installs the counting hooks for one test and checks, at its end, that every
// block was released exactly once. The default names are restored too.
class CountingHooks : public ::testing::Test {
protected:
    void SetUp() override {
        hookLog() = HookLog{};
        initZV(countingMalloc, countingRealloc, countingFree, "utf-8", "en_EN");
    }

    void TearDown() override {
        initZV(nullptr, nullptr, nullptr, "utf-8", "en_EN");
        EXPECT_FALSE(hookLog().badRelease) << "a block was released twice or came from elsewhere";
        EXPECT_FALSE(hookLog().misuse) << "a hook was handed NULL";
        EXPECT_EQ(hookLog().live.size(), 0U) << "blocks left outstanding";
    }

    static HookLog &log() { return hookLog(); }

    // Runs `operation` with its k-th allocation refused, for k = 1, 2, ...
    // until it completes without a refusal. It returns whether it succeeded;
    // `check` then sees the outcome. A failure must come from a refusal and
    // leave no block behind. Returns the number of points swept.
    static long sweep(const std::function<bool()> &operation,
                      const std::function<void(bool succeeded)> &check) {
        for (long k = 1;; ++k) {
            const std::size_t liveBefore = log().live.size();
            log().allocations = 0;
            log().failed = 0;
            log().failAt = k;
            const bool succeeded = operation();
            log().failAt = 0;
            const bool refused = log().failed != 0;
            // Success despite a refusal is allowed where the step was optional
            // (trimming a text, shrinking a window); `check` still judges it.
            EXPECT_TRUE(succeeded || refused) << "failed without a refusal at " << k;
            if (!succeeded) {
                EXPECT_EQ(log().live.size(), liveBefore) << "leak after refusing allocation " << k;
            }
            check(succeeded);
            // cppcheck-suppress knownConditionTrueFalse ; the hooks count inside operation()
            if (!refused) {
                std::cout << "swept " << k - 1 << " allocation failure points\n";
                return k - 1;
            }
        }
    }

    // Releases a text returned by the library, through the hooks.
    static void releaseText(char *text) { countingFree(text); }

    // The value's text from ZV_toXmlStr, released again; "(null)" for none.
    static std::string xml(const ZV_value *value) {
        char *text = ZV_toXmlStr(value);
        if (text == nullptr) {
            return "(null)";
        }
        std::string copy = text;
        releaseText(text);
        return copy;
    }
};

// The same with creation notices silenced, for suites that make strings
// without looking at their notices; the default hook is back at the end.
class QuietCountingHooks : public CountingHooks {
protected:
    void SetUp() override {
        CountingHooks::SetUp();
        ZV_setNoticeHook(nullptr, nullptr);
    }

    void TearDown() override {
        ZV_setNoticeHook(ZV_printNotice, nullptr);
        CountingHooks::TearDown();
    }
};

}  // namespace zvtest
