// Creation notices: what the hook receives, silencing, and the default.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_hooks_fixture.h"
#include "zelqavalue.h"

namespace {

// Checks the one-line notice that goes out when a string value is created. A shared table of cases
// feeds two tests, one collecting the line through an installed hook and one capturing stdout, so
// both routes must yield identical bytes. The remaining tests cover a null hook and refused
// allocations. The hook is global state, so teardown puts the printing one back before the next
// test.
class Notices : public zvtest::CountingHooks {
protected:
    void TearDown() override {
        ZV_setNoticeHook(ZV_printNotice, nullptr);
        CountingHooks::TearDown();
    }

    static void collect(void *context, const char *line, size_t length) {
        // Copying by length rather than up to a zero byte exposes a notice that carries bytes past
        // its text.
        static_cast<std::vector<std::string> *>(context)->emplace_back(line, length);
    }
};

struct NoticeCase {
    std::string lang;
    std::string text;  // handed over with its full length
    std::string line;  // the notice expected
};

// Markup and zero bytes as they are, and lines on either side of every size
// the notice is composed in (the short-line buffer is 256 bytes).
std::vector<NoticeCase> noticeCases() {
    std::vector<NoticeCase> cases = {
        {"en", "a<b>&\"'", "String created: a<b>&\"' (en:utf-8)\n"},
        {"en", std::string("ab\0cd", 5), "String created: ab (en:utf-8)\n"},
        {"", "", "String created:  (:utf-8)\n"},
    };
    // "String created: " + text + " (" + "en:utf-8" + ")\n" is text + 28 bytes.
    for (std::size_t lineLength = 248; lineLength <= 264; ++lineLength) {
        // Lengths 248 to 264 straddle the buffer: a 256-byte line needs 228 bytes of text.
        const std::string text(lineLength - 28, 't');
        cases.push_back({"en", text, "String created: " + text + " (en:utf-8)\n"});
    }
    // Here the language alone makes the line long: 327 bytes around a one-byte text.
    const std::string longLang(300, 'l');
    cases.push_back({longLang, "t", "String created: t (" + longLang + ":utf-8)\n"});
    const std::string longText(70000, 'w');
    cases.push_back({"en", longText, "String created: " + longText + " (en:utf-8)\n"});
    return cases;
}

ZV_value *create(const NoticeCase &c) {
    return ZV_createString(c.lang.c_str(), nullptr, c.text.data(),
                           static_cast<int32_t>(c.text.size()));
}

TEST_F(Notices, HookReceivesOneWholeLinePerString) {
    for (const NoticeCase &c : noticeCases()) {
        std::vector<std::string> lines;
        // Set anew each round, because the previous vector is gone by then.
        ZV_setNoticeHook(collect, &lines);
        ZV_value *value = create(c);
        ASSERT_NE(value, nullptr);
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_TRUE(lines[0] == c.line) << "for a text of " << c.text.size() << " bytes";
        ZVDestroy(value);
    }
}

TEST_F(Notices, DefaultPrintsTheSameBytesOnStdout) {
    for (const NoticeCase &c : noticeCases()) {
        testing::internal::CaptureStdout();
        ZV_value *value = create(c);
        EXPECT_TRUE(testing::internal::GetCapturedStdout() == c.line)
            << "for a text of " << c.text.size() << " bytes";
        ZVDestroy(value);
    }
}

TEST_F(Notices, NullSilencesAndPrintNoticeRestores) {
    ZV_setNoticeHook(nullptr, nullptr);
    testing::internal::CaptureStdout();
    const long allocations = log().allocations;
    ZV_value *quiet = ZV_createString(nullptr, nullptr, std::string(1000, 'q').c_str(), 0);
    // The line would take 1031 bytes, too long for the short buffer, so a composed notice would
    // show up as a fifth allocation.
    EXPECT_EQ(log().allocations - allocations, 4) << "no block for a notice nobody gets";
    ZV_setNoticeHook(ZV_printNotice, nullptr);
    ZV_value *loud = ZV_createString(nullptr, nullptr, "loud", 0);
    // The capture spans both creations, so this exact match also proves the silenced one printed
    // nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "String created: loud (en_EN:utf-8)\n");
    ZVDestroy(quiet);
    ZVDestroy(loud);
}

TEST_F(Notices, RefusedBlockForALongLineFailsTheStringCleanly) {
    std::vector<std::string> lines;
    ZV_setNoticeHook(collect, &lines);
    const std::string text(300, 'x');
    // Four blocks make the string; the fifth is for its 331-byte line.
    for (long k = 1; k <= 5; ++k) {
        // Restarting the count makes k relative to this creation.
        log().allocations = 0;
        log().failAt = k;
        EXPECT_EQ(ZV_createString(nullptr, nullptr, text.c_str(), 0), nullptr) << k;
        EXPECT_TRUE(log().live.empty()) << "leak after refusing allocation " << k;
    }
    EXPECT_TRUE(lines.empty()) << "no notice for a string that was not made";
    log().failAt = 0;
}

}  // namespace
