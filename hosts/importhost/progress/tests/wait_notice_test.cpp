#include "hosts/importhost/progress/wait_notice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The text written to a memory stream so far.
class Captured {
public:
    Captured() : file_(open_memstream(&buffer_, &size_)) {}
    ~Captured() {
        std::fclose(file_);
        std::free(buffer_);
    }
    std::FILE* File() { return file_; }
    std::string Text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

TEST(WaitNotice, ALongWaitIsNamedWithItsLimitAndAgainWhileItLasts) {
    Captured out;
    {
        importhost::WaitNotice notice(out.File(), 50ms, 100ms);
        importhost::WaitNotice::Scope wait(notice, "the importer to open http://x/a.m3u8",
                                           "it gives up after 60 s");
        std::this_thread::sleep_for(400ms);
    }
    const std::string text = out.Text();
    EXPECT_EQ(text.rfind("importhost: waiting 0 s so far for the importer to open "
                         "http://x/a.m3u8 (it gives up after 60 s)\n",
                         0),
              0u)
        << text;
    // At 50 ms, then every 100 ms: more than one line, fewer than one a 50 ms.
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_GE(lines, 2u) << text;
    EXPECT_LE(lines, 8u) << text;
}

TEST(WaitNotice, AShortWaitSaysNothingAndAnEndedOneNoMore) {
    Captured out;
    importhost::WaitNotice notice(out.File(), 200ms, 200ms);
    for (int i = 0; i < 5; ++i) {
        importhost::WaitNotice::Scope wait(notice, "frame " + std::to_string(i), "60 s");
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(out.Text(), "");
    // A new wait starts its own count: the earlier ones do not bring its notice forward.
    notice.Begin("frame 9", "60 s");
    std::this_thread::sleep_for(50ms);
    notice.End();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(out.Text(), "");
}

}  // namespace
