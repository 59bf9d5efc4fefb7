/*
 * Drives download_model_from against fake HTTPS servers and a CONNECT proxy, checking the progress
 * percentages it reports, the errors it returns and what it leaves in the model folder. The
 * fixture points a fake app at a temporary data folder and fills the context slot with a pointer
 * that shares ownership with context_owner, so a use count above one shows the slot still holds
 * its reference. Each test builds a FileServer whose FileAnswer sets the status, the body size,
 * the declared length and any pauses, then calls download and checks the model file, the partial
 * file and the slot. FileSizeLimit caps file growth so that writes fail as they would on a full
 * disk.
 */
#include "local_whisper/model_download.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/connect_proxy.h"
#include "fakes/file_server.h"
#include "fakes/vendor_server.h"
#include "lib/fake_app_handle.h"
#include "local_whisper/model_file.h"
#include "support/model_dir.h"
#include "support/poison_slot.h"
#include "support/proxy_environment.h"

namespace tq::local_whisper {
namespace {

using fakes::FileAnswer;
using fakes::FileServer;

// Every percentage from `from` to `to`, in order.
std::vector<int> percent_run(int from, int to) {
    // Both ends are included, so percent_run(0, 100) has 101 entries.
    std::vector<int> run;
    for (int p = from; p <= to; ++p) run.push_back(p);
    return run;
}

// While it lives, a file this process writes cannot grow past `bytes`: a write beyond fails (EFBIG)
// as one on a full disk does, and the signal that would end the process is ignored.
class FileSizeLimit {
public:
    // Only the soft limit changes and the hard limit stays, so the destructor can raise it back.
    // SIGXFSZ is ignored before the cap is set, so a write that crosses it returns an error
    // instead of ending the test process.
    explicit FileSizeLimit(rlim_t bytes) : m_old_handler(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The old limit goes back before the old handler, so no write can cross the cap while the
    // default action of SIGXFSZ is in force.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // The limits found on entry, restored by the destructor.
    rlimit m_old{};
    void (*m_old_handler)(int);
};

class ModelDownloadTest : public ::testing::Test {
protected:
    ModelDownloadTest() {
        // The model and partial paths used by the code under test lie under this data folder.
        app.data_dir = dir.data_dir;
        // A loaded context needs a real model; the download only drops the slot's reference, so a
        // stand-in pointer that is never dereferenced shows whether it was dropped.
        *local_context.lock() = std::shared_ptr<LocalContext>(
            context_owner, reinterpret_cast<LocalContext*>(context_owner.get()));
    }

    // With the default limits on a transfer that stalls or trickles in place of the given ones
    // (none: zero).
    std::expected<void, std::string> download(const std::string& url, const std::string& ca_pem,
                                              std::vector<int>& sent,
                                              std::chrono::milliseconds stall_timeout = {},
                                              std::chrono::milliseconds low_speed_window = {}) {
        http::ClientOptions options = default_download_options();
        options.extra_ca_pem = ca_pem;
        options.stall_timeout = stall_timeout;
        options.low_speed_window = low_speed_window;
        // The callback records each percent as an int, in call order, so tests can compare whole
        // sequences.
        return download_model_from(
            app, local_context, [&sent](std::uint8_t percent) { sent.push_back(percent); }, url,
            std::move(options));
    }
    // Fetches the model path on the given server, trusts its certificate, and records progress in
    // the fixture's vector.
    std::expected<void, std::string> download(const FileServer& server) {
        return download(server.base_url() + kModelPathOnHost, server.ca_pem(), progress);
    }

    // context_owner is held here and by any copy in the slot, so a count of one means the download
    // dropped the slot's reference.
    [[nodiscard]] bool context_cached() const { return context_owner.use_count() > 1; }

    testing::ModelDir dir;
    testing::FakeAppHandle app;
    Slot<std::shared_ptr<LocalContext>> local_context;
    std::shared_ptr<int> context_owner = std::make_shared<int>(0);
    std::vector<int> progress;
};

TEST_F(ModelDownloadTest, PercentagesAreCappedAndTheProductSaturates) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t received, total;
        int percent;
    };
    const Case cases[] = {
        {0, kModelBytes, 0},
        {1'479'642, kModelBytes, 0},  // just under 1 %
        {1'479'643, kModelBytes, 1},
        {kModelBytes, kModelBytes, 100},
        {2 * kModelBytes, kModelBytes, 100},  // more than declared
        {5, 1, 100},                          // more than a small total
        {kMax / 100 + 1, kMax, 1},            // received * 100 saturates at the largest value
    };
    // 1,479,642 × 100 = 147,964,200, which is below kModelBytes (147,964,211, as the error texts
    // below show), so it gives 0. 1,479,643 × 100 = 147,964,300 reaches the total and gives 1. In
    // the last case the product would pass 2^64, so it is held at kMax, and kMax / kMax is 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.received) + " of " + std::to_string(c.total));
        EXPECT_EQ(progress_percent(c.received, c.total), c.percent);
    }
}

TEST_F(ModelDownloadTest, ACompleteDownloadReplacesTheModelAndEmptiesTheCachedContext) {
    testing::ModelDir::make_file(dir.model(), 10);  // an older, wrong-sized file
    FileServer server(FileAnswer::exact(kModelBytes));

    auto done = download(server);
    ASSERT_TRUE(done) << done.error();

    // The transfer sends 101 values, one per whole percent, and a second 100 follows once the
    // partial file has been renamed onto the model path: 102 entries in all.
    std::vector<int> expected = percent_run(0, 100);
    expected.push_back(100);  // after the rename
    EXPECT_EQ(progress, expected);
    // Exactly one request is made, for the model path.
    EXPECT_EQ(server.request_targets(), std::vector<std::string>{kModelPathOnHost});
    EXPECT_EQ(std::filesystem::file_size(dir.model()), kModelBytes);
    EXPECT_FALSE(std::filesystem::exists(dir.partial()));
    // The fixture's count is back to one and the slot now holds null.
    EXPECT_FALSE(context_cached());
    EXPECT_EQ(*local_context.lock(), nullptr);

    // The bytes are the server's, in order, at the start and at the end (made-up bytes: not a model
    // that counts as present).
    std::ifstream file(dir.model(), std::ios::binary);
    std::string head(600, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    file.seekg(static_cast<std::streamoff>(kModelBytes - 1));
    const char last = static_cast<char>(file.get());
    // fakes::file_byte gives the server's byte at each offset, so a shifted or repeated chunk
    // shows up as a mismatch.
    for (std::size_t i = 0; i < head.size(); ++i) ASSERT_EQ(head[i], fakes::file_byte(i)) << i;
    EXPECT_EQ(last, fakes::file_byte(kModelBytes - 1));
}

TEST_F(ModelDownloadTest, APresentModelSendsOnlyHundredMakesNoRequestAndEmptiesTheCachedContext) {
    testing::ModelDir::make_model(dir.model());
    FileServer server(FileAnswer::exact(10));

    auto done = download(server);
    ASSERT_TRUE(done) << done.error();
    // A model that is already present is reported as a single 100, with no 0 before it.
    EXPECT_EQ(progress, std::vector<int>{100});
    EXPECT_TRUE(server.request_targets().empty());
    EXPECT_EQ(std::filesystem::file_size(dir.model()), kModelBytes);
    // The slot is emptied even though the file did not change.
    EXPECT_FALSE(context_cached());
}

TEST_F(ModelDownloadTest, AFileOfTheRightSizeThatIsNoModelIsDownloadedAgain) {
    testing::ModelDir::make_file(dir.model(), kModelBytes);  // zeros, as a damaged disk may leave it
    FileServer server(FileAnswer::exact(kModelBytes));

    auto done = download(server);
    ASSERT_TRUE(done) << done.error();
    // The file has the right size but fails the content check, so it is fetched again, starting
    // from 0.
    EXPECT_EQ(server.request_targets().size(), 1u);
    EXPECT_EQ(progress.front(), 0);
    std::ifstream file(dir.model(), std::ios::binary);
    char first = 0;
    file.get(first);
    EXPECT_EQ(first, fakes::file_byte(0));
}

TEST_F(ModelDownloadTest, APoisonedContextSlotIsLeftAloneOnSuccess) {
    testing::ModelDir::make_model(dir.model());
    // With the slot poisoned, the download still succeeds and the slot keeps its reference, as
    // context_cached shows.
    testing::poison_slot(local_context);
    FileServer server(FileAnswer::exact(10));

    auto done = download(server);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(progress, std::vector<int>{100});
    EXPECT_TRUE(context_cached());
}

TEST_F(ModelDownloadTest, FailedTransfersKeepTheOldModelAndTheCachedContext) {
    struct Case {
        std::string name;
        FileAnswer answer;
        std::vector<int> progress;
        std::string error;  // exact, or the start of the text when `error_is_prefix`
        bool error_is_prefix = false;
        // Whether a partial file should exist after the failure.
        bool partial_left = false;
    };
    const std::string mismatch = "Downloaded model size mismatch: got ";
    const std::string announced = "Model download failed: the host announced ";
    // Without a declared length, percentages are taken against kModelBytes. So 3,000,000 bytes
    // reach 3,000,000 × 100 / 147,964,211 ≈ 2.03, giving 0, 1, 2, and the cut stream's 2,000,000
    // bytes reach ≈ 1.35, giving 0, 1.
    const Case cases[] = {
        {"not found", FileAnswer::exact(9, 404), {0}, "Model download failed with status 404 Not Found"},
        {"a status without a phrase",
         FileAnswer::exact(0, 599),
         {0},
         "Model download failed with status 599 <unknown status code>"},
        {"no Content-Length: progress against the model size",
         FileAnswer{200, 3'000'000, std::nullopt},
         {0, 1, 2},
         mismatch + "3000000 bytes, expected 147964211"},
        // Another declared length is refused before a byte is written.
        {"Content-Length 0", FileAnswer::exact(0), {0}, announced + "0 bytes, expected 147964211"},
        {"a smaller file", FileAnswer::exact(3'000'000), {0}, announced + "3000000 bytes, expected 147964211"},
        {"one byte more", FileAnswer::exact(kModelBytes + 1), {0},
         announced + "147964212 bytes, expected 147964211"},
        {"a length that would fill the disk",
         FileAnswer{200, 100'000, 1'000'000'000'000, true},
         {0},
         announced + "1000000000000 bytes, expected 147964211"},
        {"the stream is cut",
         FileAnswer{200, 2'000'000, kModelBytes, true},
         {0, 1},
         "Download stream error: HTTP request failed: ",
         true,
         true},
        {"cut right after the head",
         FileAnswer{200, 0, kModelBytes, true},
         {0},
         "Download stream error: HTTP request failed: ",
         true,
         true},
        {"less than declared",
         FileAnswer{200, 1'000, kModelBytes, true},
         {0},
         "Download stream error: HTTP request failed: ",
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress.clear();
        // Each case starts from a 10-byte old model and a 77-byte stale partial file, so the
        // checks below can tell whether either was touched.
        testing::ModelDir::make_file(dir.model(), 10);
        testing::ModelDir::make_file(dir.partial(), 77);  // left by an earlier attempt
        FileServer server(c.answer);

        auto done = download(server);
        ASSERT_FALSE(done);
        // Cut streams end with the HTTP layer's own text, so only the fixed start is compared, and
        // something must follow it.
        if (c.error_is_prefix) {
            EXPECT_EQ(done.error().substr(0, c.error.size()), c.error) << done.error();
            EXPECT_GT(done.error().size(), c.error.size());
        } else {
            EXPECT_EQ(done.error(), c.error);
        }
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(std::filesystem::file_size(dir.model()), 10u);
        EXPECT_TRUE(context_cached());
        // Status errors and refused lengths end with no partial file at all, so the stale 77-byte
        // one was removed too. Cut streams leave a partial file.
        ASSERT_EQ(std::filesystem::exists(dir.partial()), c.partial_left);
        // A partial file left behind is this attempt's, not the earlier one.
        if (c.partial_left) {
            EXPECT_LE(std::filesystem::file_size(dir.partial()), c.answer.body_bytes);
            EXPECT_NE(std::filesystem::file_size(dir.partial()), 77u);
        }
    }
}

TEST_F(ModelDownloadTest, ABodyWithoutALengthIsNeverWrittenPastTheModelsSize) {
    testing::ModelDir::make_file(dir.model(), 10);
    // A byte written past the model's size would fail here with the system's text.
    const FileSizeLimit limit(kModelBytes);
    // The body runs 2,000,000 bytes past kModelBytes and declares no length, so only the
    // download's own byte count can stop it.
    FileServer server(FileAnswer{200, kModelBytes + 2'000'000, std::nullopt});

    auto done = download(server);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Model download failed: the host sent more than 147964211 bytes");
    // The partial file is removed on this failure, unlike after a cut stream.
    EXPECT_FALSE(std::filesystem::exists(dir.partial()));
    EXPECT_EQ(std::filesystem::file_size(dir.model()), 10u);
    EXPECT_TRUE(context_cached());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    // The first kModelBytes bytes were received before the excess was seen, so progress reached at
    // least 99.
    EXPECT_GE(progress.back(), 99);
}

TEST_F(ModelDownloadTest, AFailedRequestHasAlreadyRemovedTheStalePartialFile) {
    testing::ModelDir::make_file(dir.partial(), 77);
    std::string url;
    std::string ca;
    {
        FileServer gone(FileAnswer::exact(1));
        url = gone.base_url() + kModelPathOnHost;
        ca = gone.ca_pem();
    }  // nothing listens on its port any more

    // The 0 is sent before the connection is tried, and the stale partial file is already gone
    // although no byte arrived.
    auto done = download(url, ca, progress);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("Model download failed: HTTP request failed: ")) << done.error();
    EXPECT_EQ(progress, std::vector<int>{0});
    EXPECT_FALSE(std::filesystem::exists(dir.partial()));
    EXPECT_TRUE(context_cached());
}

TEST_F(ModelDownloadTest, LocalFileFailuresGiveTheSystemsText) {
    FileServer server(FileAnswer::exact(kModelBytes));

    // The partial file cannot be created where a folder with contents stands.
    std::filesystem::create_directories(dir.partial() / "inside");
    auto blocked = download(server);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
    // Only the opening 0 was sent before the failure.
    EXPECT_EQ(progress, std::vector<int>{0});
    // Removed so that the next case can create its partial file.
    std::filesystem::remove_all(dir.partial());

    // A write that fails part-way (as on a full disk) leaves no partial file taking up the room.
    progress.clear();
    testing::ModelDir::make_file(dir.model(), 10);
    {
        // 20,000,000 bytes is about 13.5 % of the model, so the write fails part-way through the
        // body. The limit is lifted at the end of the block, before the file checks.
        const FileSizeLimit limit(20'000'000);
        auto full = download(server);
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error(), "File too large (os error 27)");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.partial()));
    EXPECT_EQ(std::filesystem::file_size(dir.model()), 10u);
    EXPECT_TRUE(context_cached());
    // Removed so that a folder can be made at the model path for the last case.
    std::filesystem::remove(dir.model());

    // A full file cannot be renamed onto a folder with contents: the partial file stays for later.
    progress.clear();
    std::filesystem::create_directories(dir.model() / "inside");
    auto unrenamed = download(server);
    ASSERT_FALSE(unrenamed);
    EXPECT_EQ(unrenamed.error(), "Is a directory (os error 21)");
    // All 101 transfer percentages arrive, but not the second 100 that follows a rename, because
    // the rename failed.
    EXPECT_EQ(progress, percent_run(0, 100));
    EXPECT_EQ(std::filesystem::file_size(dir.partial()), kModelBytes);
    EXPECT_TRUE(context_cached());
}

TEST_F(ModelDownloadTest, DownloadsThroughAnHttpsProxy) {
    fakes::ConnectProxy proxy;
    // The proxy address is set in the environment for the test's lifetime and no option names it,
    // so the download takes it from the environment.
    const testing::ProxyEnvironment environment(proxy.url());
    FileServer server(FileAnswer::exact(kModelBytes));

    auto done = download(server);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(std::filesystem::file_size(dir.model()), kModelBytes);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    ASSERT_EQ(proxy.tunnels().size(), 1u);
    // The proxy records each tunnel target as host:port, so adding the scheme gives the server's
    // base URL.
    EXPECT_EQ("https://" + proxy.tunnels()[0], server.base_url());
}

TEST_F(ModelDownloadTest, WaitsSixtySecondsForDataByDefaultAndNoLimitOverall) {
    const http::ClientOptions options = default_download_options();
    // A transfer fails after 60 s with no data, or when fewer than 1000 bytes arrive within a 60 s
    // window. A zero total timeout puts no cap on the whole transfer.
    EXPECT_EQ(options.stall_timeout, std::chrono::seconds(60));
    EXPECT_EQ(options.low_speed_bytes, 1000u);
    EXPECT_EQ(options.low_speed_window, std::chrono::seconds(60));
    EXPECT_EQ(options.total_timeout, std::chrono::milliseconds::zero());
}

TEST_F(ModelDownloadTest, AStalledTransferFailsRemovesItsPartialFileAndLetsTheNextDownloadRun) {
    const std::string stalled =
        "Model download failed: no data arrived for 1 s. Check your connection and try again.";
    {
        SCOPED_TRACE("the host stops sending part-way through the body");
        testing::ModelDir::make_file(dir.model(), 10);
        FileAnswer answer = FileAnswer::exact(kModelBytes);
        answer.hold_body = true;
        // The host sends 5,000 bytes and then holds the rest. That is far below 1 % of the model,
        // so progress stays at the single 0.
        answer.hold_after = 5'000;
        FileServer server(answer);

        // A 1 s stall timeout keeps the test short, and the error text names that figure.
        auto done = download(server.base_url() + kModelPathOnHost, server.ca_pem(), progress,
                             std::chrono::seconds(1));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), stalled);
        EXPECT_EQ(progress, std::vector<int>{0});
        EXPECT_FALSE(std::filesystem::exists(dir.partial()));
        EXPECT_EQ(std::filesystem::file_size(dir.model()), 10u);
        EXPECT_TRUE(context_cached());
    }
    {
        SCOPED_TRACE("the host sends a byte now and then");
        progress.clear();
        // Without the low-speed limit this would run until the host cuts it, half a minute on.
        FileAnswer answer{200, 1'500, kModelBytes, true};
        answer.trickle = std::chrono::milliseconds(20);
        FileServer server(answer);
        // Only the low-speed window is shortened. The 1000-byte threshold is the default, and the
        // trickle never reaches it within 1 s.
        auto done = download(server.base_url() + kModelPathOnHost, server.ca_pem(), progress, {},
                             std::chrono::seconds(1));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(),
                  "Model download failed: fewer than 1000 bytes arrived in 1 s. Check your connection and try "
                  "again.");
        EXPECT_EQ(progress, std::vector<int>{0});
        EXPECT_FALSE(std::filesystem::exists(dir.partial()));
        EXPECT_EQ(std::filesystem::file_size(dir.model()), 10u);
    }
    {
        SCOPED_TRACE("the host takes the request and never answers");
        progress.clear();
        // This server takes the request and sends no head, so the stall timeout applies before any
        // response arrives.
        fakes::VendorServer server(fakes::CannedAnswer{200, "", true});
        auto done = download(server.base_url() + kModelPathOnHost, server.ca_pem(), progress,
                             std::chrono::seconds(1));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), stalled);
        EXPECT_FALSE(std::filesystem::exists(dir.partial()));
    }
    // The stalled downloads hold nothing back: the next one runs and completes.
    progress.clear();
    FileServer healthy(FileAnswer::exact(kModelBytes));
    auto after = download(healthy);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(std::filesystem::file_size(dir.model()), kModelBytes);
    // The successful run empties the slot, as in the plain case.
    EXPECT_FALSE(context_cached());
}

TEST_F(ModelDownloadTest, ASecondDownloadIsRefusedWhileOneRuns) {
    testing::ModelDir::make_file(dir.model(), 10);
    // The body is 1,000 bytes with no declared length, held until release(), so the first download
    // stays inside its transfer.
    FileAnswer held{200, 1'000, std::nullopt};
    held.hold_body = true;
    FileServer server(held);

    std::vector<int> first_progress;
    auto first = std::async(std::launch::async, [&] {
        return download(server.base_url() + kModelPathOnHost, server.ca_pem(), first_progress);
    });
    // Waiting for the request ensures the first download has started before the second is tried.
    ASSERT_TRUE(server.wait_for_requests(1));

    // The partial file is the first download's; the second touches nothing and sends nothing.
    auto second = download(server);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "A model download is already running");
    // The refusal comes before any progress is reported.
    EXPECT_TRUE(progress.empty());

    server.release();
    // After release, the 1,000 bytes end the body and the size check fails.
    auto done = first.get();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Downloaded model size mismatch: got 1000 bytes, expected 147964211");
    EXPECT_EQ(first_progress, (std::vector<int>{0}));
    // The second download never reached the server.
    EXPECT_EQ(server.request_targets().size(), 1u);

    // Once it has ended, the next download may run.
    testing::ModelDir::make_model(dir.model());
    auto after = download(server);
    EXPECT_TRUE(after) << after.error();
}

}  // namespace
}  // namespace tq::local_whisper
