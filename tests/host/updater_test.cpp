/*
 * Runs the updater end to end against local TLS file servers. One server serves the manifest and
 * the other the package, and each client trusts only its own server's CA. UpdaterTest gives every
 * test a temporary folder with an old shell program at mode 0750, and its install hook records the
 * path it is handed instead of restarting. The keys, the package and its signature are built once
 * for the whole suite. The tests call check_for_update, download_update and install_update in the
 * order they are used, each fed the previous result. UpdaterPluginTest then drives the same flow
 * through the plug-in's commands, using a fake app handle, resolver and channel.
 */
#include "host/updater/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/file_server.h"
#include "host/updater/updater_plugin.h"
#include "lib/fake_app_handle.h"
#include "support/file_text.h"
#include "support/memory_limit.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"

namespace tq::updater {
namespace {

using fakes::FileAnswer;
using fakes::FileServer;
using nlohmann::json;

// All three placeholders are present. For target linux, arch x86_64 and version 0.1.92 this fills
// to kManifestTarget, the only path the manifest server answers.
constexpr const char* kEndpointPath = "/tallowquill/update/{{target}}/{{arch}}/{{current_version}}";
using testing::read_file;

constexpr const char* kManifestTarget = "/tallowquill/update/linux/x86_64/0.1.92";
constexpr const char* kPackageTarget = "/packages/tallowquill-0.2.0";
// The program every test starts with; expect_untouched compares the file against it byte for byte.
constexpr const char* kOldProgram = "#!/bin/sh\necho tallowquill 0.1.92\n";

using testing::base64;

// The address space this process has taken so far.
std::uint64_t address_space_in_use() {
    // The first field of statm is the total program size in pages, so multiplying by the page size
    // gives bytes. It is the base for the MemoryLimit cap further down.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Lets a held body go after a while, should the client under test not give up first: a missing
// stall limit then fails the test instead of hanging it.
class ReleaseLater {
public:
    explicit ReleaseLater(fakes::FileServer& server) : m_server(server) {
        // Waits up to 20 seconds for the destructor's stop flag. The server is released only on
        // timeout, so a client that gave up in time never sees the body resume.
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(20), [this] { return m_stop; })) m_server.release();
        });
    }
    ~ReleaseLater() {
        {
            // The flag is set under the mutex before notifying, so the waiting predicate cannot
            // miss it. The join then returns as soon as the thread wakes.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    // The thread captures this, so a copy would leave it watching the original object.
    ReleaseLater(const ReleaseLater&) = delete;
    ReleaseLater& operator=(const ReleaseLater&) = delete;

private:
    fakes::FileServer& m_server;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stop = false;
    std::thread m_thread;
};

// A 300 kB program: big enough to arrive in several pieces.
std::string new_program() {
    // Pads the script with numbered comment lines until it holds at least 300,000 bytes. The
    // script still runs and prints the new version.
    std::string program = "#!/bin/sh\necho tallowquill 0.2.0\nexit 0\n";
    while (program.size() < 300'000) program += "# padding " + std::to_string(program.size()) + "\n";
    return program;
}

// Besides this platform's entry, the manifest holds a second platform entry that the linux-x86_64
// lookup must skip. Those two entries are what raw_json's platforms count of two checks.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return json{{"version", version},
                {"notes", "Faster local engine"},
                {"pub_date", "2025-03-01T10:00:00Z"},
                {"platforms",
                 {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
                  {"windows-x86_64", {{"url", "https://elsewhere.invalid/setup.exe"}, {"signature", "x"}}}}}}
        .dump();
}

class UpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // These objects are created here and deleted in TearDownTestSuite, and the tests and
        // default arguments dereference them. They are therefore valid only between these two
        // calls. other_keys is an unrelated key pair, used for the wrong-key case.
        keys = new testing::MinisignKeys();
        other_keys = new testing::MinisignKeys();
        package = new std::string(new_program());
        good_signature = new std::string(base64(keys->sign(*package)));  // the manifest's usual form
    }
    static void TearDownTestSuite() {
        delete keys;
        delete other_keys;
        delete package;
        delete good_signature;
    }

    UpdaterTest() {
        // Every test gets a fresh folder holding only the old program at mode 0750. The install
        // test expects to find that same mode on the replacement.
        std::ofstream(program, std::ios::binary) << kOldProgram;
        std::filesystem::permissions(program, std::filesystem::perms(0750));
    }

    // The release host: a package server, and a manifest server whose manifest for 0.1.92 offers
    // `version` at the package server's address (with `url_scheme` in place of its https).
    struct Hosts {
        std::unique_ptr<FileServer> packages;
        std::unique_ptr<FileServer> manifests;
    };
    // package_answer decides how the package server answers at kPackageTarget. The manifest server
    // is built second because its manifest embeds the package server's base URL.
    static Hosts serve(FileAnswer package_answer, const std::string& version = "0.2.0",
                       const std::string& signature = *good_signature) {
        Hosts hosts;
        hosts.packages = std::make_unique<FileServer>(
            std::map<std::string, FileAnswer>{{kPackageTarget, std::move(package_answer)}});
        hosts.manifests = std::make_unique<FileServer>(std::map<std::string, FileAnswer>{
            {kManifestTarget,
             FileAnswer::text(manifest(version, hosts.packages->base_url() + kPackageTarget, signature))}});
        return hosts;
    }
    static Hosts serve_good() { return serve(FileAnswer::text(*package)); }

    // Points the check at the manifest server, and gives each client the CA of its own server
    // only. The key defaults to the public key line; tests also pass the base64 of the key file or
    // the placeholder key.
    static UpdaterSettings settings_for(const Hosts& hosts, std::string key = keys->public_line) {
        UpdaterSettings settings;
        settings.endpoints = {hosts.manifests->base_url() + kEndpointPath};
        settings.public_key = std::move(key);
        settings.current_version = "0.1.92";
        settings.target = "linux";
        settings.arch = "x86_64";
        settings.check_client.extra_ca_pem = hosts.manifests->ca_pem();
        settings.download_client.extra_ca_pem = hosts.packages->ca_pem();
        return settings;
    }

    // Reports the check's error as a failure. If nothing was found it throws, because the calling
    // test cannot go on without an Update, and gtest reports the exception as a failure.
    static Update checked(const UpdaterSettings& settings) {
        auto found = check_for_update(settings);
        if (!found) ADD_FAILURE() << found.error();
        if (!found || !*found) throw std::runtime_error("no update found");
        return **found;
    }

    platform::PackageInstall test_install() {
        // The hook keeps the real program path, but instead of restarting it records the path it
        // is handed and reports success. It reads program when it is called, so changing program
        // later redirects the next install.
        return platform::PackageInstall{program, [this](const std::filesystem::path& placed) {
                                            handed_over.push_back(placed);
                                            return std::expected<void, std::string>{};
                                        }};
    }

    // The folder holds the program alone, as it was.
    void expect_untouched() const {
        EXPECT_EQ(read_file(program), kOldProgram);
        // Exactly one entry in the folder means no temporary or partial file was left next to the
        // program.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_TRUE(handed_over.empty());
    }

    static inline testing::MinisignKeys* keys = nullptr;
    static inline testing::MinisignKeys* other_keys = nullptr;
    static inline std::string* package = nullptr;
    static inline std::string* good_signature = nullptr;

    // folder is declared before program, so it is constructed first and program can be built from
    // its path.
    testing::TempDir folder{"tq-install"};
    std::filesystem::path program = folder.path() / "tallowquill";
    std::vector<std::filesystem::path> handed_over;
};

TEST_F(UpdaterTest, OnlyANewerVersionIsAnUpdate) {
    struct Case {
        const char* offered;
        bool update;
    };
    // 0.1.93-beta.1 is newer because its core version is higher, and a leading v is accepted.
    // Build metadata ties with 0.1.92, and a prerelease of 0.1.92 ranks below it, so neither is an
    // update. 0.0.100 loses on the minor number despite its large patch number.
    const Case cases[] = {{"0.2.0", true},   {"0.1.93-beta.1", true},   {"v0.1.93", true},
                          {"0.1.92", false}, {"0.1.92+rebuild", false}, {"0.1.92-rc.1", false},
                          {"0.1.91", false}, {"0.0.100", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        Hosts hosts = serve(FileAnswer::text(*package), c.offered);
        auto found = check_for_update(settings_for(hosts));
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(found->has_value(), c.update);
        // The check must fetch the manifest exactly once, at the filled path.
        EXPECT_EQ(hosts.manifests->request_targets(), std::vector<std::string>{kManifestTarget});
        // Nothing more is compared when no update is reported.
        if (!c.update) continue;
        const Update& update = **found;
        EXPECT_EQ(update.current_version, "0.1.92");
        EXPECT_EQ(update.version, c.offered);
        EXPECT_EQ(update.date, "2025-03-01T10:00:00Z");
        EXPECT_EQ(update.body, "Faster local engine");
        EXPECT_EQ(update.download_url, hosts.packages->base_url() + kPackageTarget);
        EXPECT_EQ(update.raw_json["platforms"].size(), 2u);
    }
}

TEST_F(UpdaterTest, NoContentIsNoUpdateAndALaterEndpointStandsInForAFailedOne) {
    // A 204 with an empty body means no update: the check succeeds with an empty optional rather
    // than an error. No public key is set, because a check works without one.
    FileServer empty(std::map<std::string, FileAnswer>{{kManifestTarget, FileAnswer::text("", 204)}});
    UpdaterSettings settings;
    settings.endpoints = {empty.base_url() + kEndpointPath};
    settings.current_version = "0.1.92";
    settings.target = "linux";
    settings.arch = "x86_64";
    settings.check_client.extra_ca_pem = empty.ca_pem();
    auto none = check_for_update(settings);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);

    // The first endpoint is not served (404); the second answers.
    Hosts hosts = serve_good();
    settings = settings_for(hosts);
    // The /old path is inserted first and is not in the manifest server's map, so it gets a 404
    // and the check moves on to the next endpoint. The recorded requests show both were tried, in
    // list order.
    settings.endpoints.insert(settings.endpoints.begin(), hosts.manifests->base_url() + "/old/{{target}}");
    auto found = check_for_update(settings);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(*found);
    EXPECT_EQ(hosts.manifests->request_targets(), (std::vector<std::string>{"/old/linux", kManifestTarget}));
}

TEST_F(UpdaterTest, ABadManifestOrEndpointIsRefusedWithItsText) {
    struct Case {
        const char* what;
        FileAnswer answer;
        std::string error;
    };
    const std::string signature = *good_signature;
    // The 503 case carries "{}", which would fail as a manifest, yet its error names the status.
    // So the status is checked before the body is parsed.
    const Case cases[] = {
        {"not JSON", FileAnswer::text("<html>Service Unavailable</html>"), "the update manifest is not JSON"},
        {"no entry for this platform",
         FileAnswer::text(
             R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/s","signature":"s"}}})"),
         "the update manifest has no entry for linux-x86_64"},
        {"a package address that is not https",
         FileAnswer::text(manifest("0.2.0", "http://127.0.0.1/tallowquill", signature)),
         "the update package address is not https: http://127.0.0.1/tallowquill"},
        {"a server error", FileAnswer::text("{}", 503),
         "the update check failed: the server answered 503 Service Unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileServer server(std::map<std::string, FileAnswer>{{kManifestTarget, c.answer}});
        UpdaterSettings settings;
        settings.endpoints = {server.base_url() + kEndpointPath};
        settings.current_version = "0.1.92";
        settings.target = "linux";
        settings.arch = "x86_64";
        settings.check_client.extra_ca_pem = server.ca_pem();
        auto found = check_for_update(settings);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), c.error);
    }

    UpdaterSettings plain;
    // Plain http on loopback port 9. The error quotes the filled path, so the scheme is checked
    // after filling. It is the https refusal rather than a connection failure.
    plain.endpoints = {"http://127.0.0.1:9/tallowquill/update/{{target}}"};
    plain.current_version = "0.1.92";
    plain.target = "linux";
    auto refused = check_for_update(plain);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the update endpoint is not https: http://127.0.0.1:9/tallowquill/update/linux");

    // The certificate is checked: a server that this client does not trust is not asked.
    Hosts hosts = serve_good();
    UpdaterSettings untrusted = settings_for(hosts);
    // With the package server's CA in place of the manifest server's, the handshake cannot be
    // verified. The error then carries the HTTP client's own text after the fixed prefix.
    untrusted.check_client.extra_ca_pem = hosts.packages->ca_pem();
    auto unverified = check_for_update(untrusted);
    ASSERT_FALSE(unverified);
    EXPECT_TRUE(unverified.error().starts_with("the update check failed: HTTP request failed: "))
        << unverified.error();
}

TEST_F(UpdaterTest, ASignedPackageDownloadsWithItsEventsAndReplacesTheProgram) {
    Hosts hosts = serve_good();
    // Here the public key is the base64 of the whole key file; the tests accept it as well as the
    // bare key line.
    const UpdaterSettings settings = settings_for(hosts, base64(keys->public_file));
    const Update update = checked(settings);

    std::vector<std::string> events;
    std::uint64_t received = 0;
    DownloadEvents on_event;
    on_event.started = [&](std::optional<std::uint64_t> length) {
        events.push_back("Started " + (length ? std::to_string(*length) : std::string("null")));
    };
    on_event.progress = [&](std::uint64_t chunk) {
        // Consecutive Progress calls collapse into one entry, so the sequence does not depend on
        // how many chunks arrive. received still adds up every chunk.
        if (events.back() != "Progress") events.push_back("Progress");
        received += chunk;
    };
    on_event.finished = [&] { events.push_back("Finished"); };
    auto downloaded = download_update(settings, update, on_event);
    ASSERT_TRUE(downloaded) << downloaded.error();
    // Started carries the declared Content-Length, which here is the package size.
    EXPECT_EQ(events, (std::vector<std::string>{"Started " + std::to_string(package->size()), "Progress",
                                                "Finished"}));
    EXPECT_EQ(received, package->size());
    EXPECT_EQ(std::string(downloaded->begin(), downloaded->end()), *package);

    // The downloaded bytes go through install_update, which writes them in place of the program
    // and then hands the program path to the hook.
    auto installed = install_update(settings, update, *downloaded, test_install());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(program), *package);
    EXPECT_EQ(handed_over, std::vector<std::filesystem::path>{program});
    // The old file's permissions, and nothing left beside it.
    struct stat placed {};
    ASSERT_EQ(::stat(program.c_str(), &placed), 0);
    // The mask 07777 keeps the permission and special bits, so the replacement must carry exactly
    // the old 0750.
    EXPECT_EQ(placed.st_mode & 07777, 0750u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(UpdaterTest, APackageThatIsNotWhatWasSignedIsRefusedAndTheProgramStaysAsItWas) {
    const std::uint64_t size = package->size();
    FileAnswer truncated = FileAnswer::text(*package);
    truncated.body_bytes = size / 2;  // the connection then closes cleanly
    FileAnswer cut = FileAnswer::text(*package);
    cut.body_bytes = size / 2;
    // The same half-length body, but the connection is cut instead of closed. Like the plain short
    // body, it ends as an HTTP failure, not a signature failure.
    cut.cut_after_body = true;
    FileAnswer unlisted = FileAnswer::text(*package);
    unlisted.content_length = std::nullopt;
    unlisted.body_bytes = size - 1;  // no length to hold it to: the signature catches it
    std::string tampered = *package;
    // Changing one byte at offset 100 keeps the size the same but breaks the signature.
    tampered[100] = '!';

    struct Case {
        const char* what;
        FileAnswer answer;
        std::string signature;
        std::string error_start;
    };
    // The three signature faults each have their own text: a different key, a package that does
    // not match, and base64 text that is not a signature. Short or cut transfers fail as HTTP
    // errors, except a short body without a declared length, which only the signature check can
    // catch.
    const Case cases[] = {
        {"signed by another key", FileAnswer::text(*package), base64(other_keys->sign(*package)),
         "the update is signed with another key"},
        {"another package under the signature", FileAnswer::text(tampered), *good_signature,
         "the update's signature does not match the package"},
        {"a signature that is not one", FileAnswer::text(*package), "c2lnbmF0dXJl",
         "the update signature is not a minisign signature"},
        {"fewer bytes than announced", truncated, *good_signature,
         "the update download failed: HTTP request failed: "},
        {"a connection cut half-way", cut, *good_signature,
         "the update download failed: HTTP request failed: "},
        {"a short body without a length", unlisted, *good_signature,
         "the update's signature does not match the package"},
        {"no package there", FileAnswer::exact(0, 404), *good_signature,
         "the update download failed: the server answered 404 Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hosts hosts = serve(c.answer, "0.2.0", c.signature);
        const UpdaterSettings settings = settings_for(hosts);
        const Update update = checked(settings);
        bool finished = false;
        DownloadEvents on_event;
        on_event.finished = [&] { finished = true; };
        auto downloaded = download_update(settings, update, on_event);
        ASSERT_FALSE(downloaded);
        EXPECT_TRUE(downloaded.error().starts_with(c.error_start)) << downloaded.error();
        // finished must stay false on every failure, so Finished is never sent for refused bytes.
        EXPECT_FALSE(finished);
        // Handed to the install step anyway, the bytes the server sent are refused there too.
        auto installed = install_update(
            settings, update, std::vector<std::uint8_t>(tampered.begin(), tampered.end()), test_install());
        // The tampered bytes are refused under every case's signature, and neither the program nor
        // the folder changes.
        ASSERT_FALSE(installed);
        expect_untouched();
    }
}

// package_limit is the largest package accepted. A declared Content-Length above it is refused
// before any event. A body without a length is counted as it arrives and refused once it passes
// the limit, after Started.
TEST_F(UpdaterTest, APackageOverTheLimitIsRefusedBeforeItIsKept) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    FileAnswer unlisted = FileAnswer::exact(3 * kMiB);  // generated bytes, no length to go by
    unlisted.content_length = std::nullopt;
    FileAnswer just_over = FileAnswer::exact(64 * 1024);
    just_over.content_length = kPackageLimit + 1;  // only declared: the body is short
    FileAnswer absurd = FileAnswer::exact(64 * 1024);
    // A declared length of 2^62 bytes, far beyond any buffer, gets the same refusal as one byte
    // over.
    absurd.content_length = std::uint64_t{1} << 62;
    struct Case {
        const char* what;
        FileAnswer answer;
        std::uint64_t limit;
        std::string error;
    };
    const Case cases[] = {
        {"a declared length just over the limit", just_over, kPackageLimit,
         "the update package is larger than 512 MiB, so it is not downloaded"},
        {"a declared length of 2^62 bytes", absurd, kPackageLimit,
         "the update package is larger than 512 MiB, so it is not downloaded"},
        {"a body without a length that passes the limit", unlisted, kMiB,
         "the update package is larger than 1 MiB, so it is not downloaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hosts hosts = serve(c.answer);
        UpdaterSettings settings = settings_for(hosts);
        settings.package_limit = c.limit;
        const Update update = checked(settings);
        std::vector<std::string> events;
        DownloadEvents on_event;
        on_event.started = [&](std::optional<std::uint64_t>) { events.push_back("Started"); };
        on_event.finished = [&] { events.push_back("Finished"); };
        std::expected<std::vector<std::uint8_t>, std::string> downloaded;
        {
            // Nothing near the declared length may be set aside for it, not even lazily.
            testing::MemoryLimit cap(address_space_in_use() + 256 * kMiB);
            downloaded = download_update(settings, update, on_event);
        }
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(), c.error);
        // Only the case without a declared length gets as far as Started.
        EXPECT_EQ(events, c.answer.content_length ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"Started"});
        expect_untouched();
    }

    // Exactly at the limit is not over it, with or without a declared length.
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "declared" : "not declared");
        FileAnswer whole = FileAnswer::text(*package);
        if (!declared) whole.content_length = std::nullopt;
        Hosts hosts = serve(whole);
        UpdaterSettings settings = settings_for(hosts);
        // With the limit equal to the package size, the download succeeds both with and without a
        // declared length. A package is therefore refused only when it is strictly larger than the
        // limit.
        settings.package_limit = package->size();
        auto downloaded = download_update(settings, checked(settings), {});
        ASSERT_TRUE(downloaded) << downloaded.error();
        EXPECT_EQ(downloaded->size(), package->size());
    }
}

TEST_F(UpdaterTest, ATransferThatStallsOrTricklesIsGivenUpWithItsText) {
    // A real download waits a minute for data, and for 1,000 bytes in each minute, and takes as long
    // overall as the line needs.
    const http::ClientOptions defaults = default_package_client();
    EXPECT_EQ(defaults.stall_timeout, kPackageStallLimit);
    EXPECT_EQ(defaults.low_speed_bytes, 1000u);
    EXPECT_EQ(defaults.low_speed_window, kPackageStallLimit);
    EXPECT_EQ(defaults.total_timeout, std::chrono::milliseconds::zero());
    // The plug-in's options carry their own download client settings and package limit, so their
    // defaults are checked separately.
    const UpdaterPluginOptions plugin_defaults;
    EXPECT_EQ(plugin_defaults.download_client.stall_timeout, kPackageStallLimit);
    EXPECT_EQ(plugin_defaults.download_client.low_speed_window, kPackageStallLimit);
    EXPECT_EQ(plugin_defaults.package_limit, kPackageLimit);

    struct Case {
        const char* what;
        FileAnswer answer;
        std::chrono::milliseconds stall_limit, low_speed_window;
        std::string error;
    };
    FileAnswer held = FileAnswer::text(*package);
    // The held answer stops part way and waits for release. Each case sets the other limit to
    // zero, so only the limit under test can end the transfer.
    held.hold_body = true;
    held.hold_after = 100'000;
    // Without the low-speed limit this would run until the host cuts it, half a minute on.
    FileAnswer trickle = FileAnswer::text(*package);
    trickle.body_bytes = 1'500;
    trickle.cut_after_body = true;
    trickle.trickle = std::chrono::milliseconds(20);
    const Case cases[] = {
        {"nothing more arrives", held, std::chrono::seconds(1), std::chrono::milliseconds::zero(),
         "the update download failed: no data arrived for 1 s. Check your connection and try again."},
        {"a byte now and then", trickle, std::chrono::milliseconds::zero(), std::chrono::seconds(1),
         "the update download failed: fewer than 1000 bytes arrived in 1 s. Check your connection and try "
         "again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hosts hosts = serve(c.answer);
        UpdaterSettings settings = settings_for(hosts);
        settings.download_client.stall_timeout = c.stall_limit;
        settings.download_client.low_speed_window = c.low_speed_window;
        const Update update = checked(settings);
        // The watchdog is built after the check, so only the package transfer can be held. It is
        // destroyed at the end of each pass and stops its thread without releasing when the client
        // gave up in time.
        ReleaseLater watchdog(*hosts.packages);
        bool finished = false;
        DownloadEvents on_event;
        on_event.finished = [&] { finished = true; };
        auto downloaded = download_update(settings, update, on_event);
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error(), c.error);
        EXPECT_FALSE(finished);
        expect_untouched();
    }
}

TEST_F(UpdaterTest, WithoutAKeyNothingIsDownloadedOrInstalled) {
    Hosts hosts = serve_good();
    const UpdaterSettings settings = settings_for(hosts, kPlaceholderPublicKey);
    const Update update = checked(settings);  // a check still tells that a version exists

    // With the placeholder key the download is refused before any request; the empty request list
    // shows the package server was never asked.
    auto downloaded = download_update(settings, update, {});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), kNoUpdateKey);
    EXPECT_TRUE(hosts.packages->request_targets().empty());

    // The install refuses correctly signed bytes with the same kNoUpdateKey text, and it never
    // reaches the hand-over.
    auto installed = install_update(
        settings, update, std::vector<std::uint8_t>(package->begin(), package->end()), test_install());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kNoUpdateKey);
    expect_untouched();
}

TEST_F(UpdaterTest, AMissingOrOccupiedPlaceIsRefusedAndNothingIsLeftBeside) {
    // install_package is called directly with an empty hand-over function, because both cases fail
    // before the hand-over. A missing program is refused when it is read, and the error quotes the
    // path.
    auto missing = platform::install_package(std::vector<std::uint8_t>{1, 2, 3},
                                             platform::PackageInstall{folder.path() / "absent", {}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("the program file " + (folder.path() / "absent").string() +
                                            " cannot be read: "))
        << missing.error();

    // Written beside it, the package cannot take the place of a folder: what was written goes.
    const std::filesystem::path occupied = folder.path() / "occupied";
    std::filesystem::create_directory(occupied);
    auto replaced =
        platform::install_package(std::vector<std::uint8_t>{1, 2, 3}, platform::PackageInstall{occupied, {}});
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(
        replaced.error().starts_with("the program file " + occupied.string() + " cannot be replaced: "))
        << replaced.error();
    // The folder is removed before expect_untouched, so the single entry that remains must be the
    // program. That proves the file written beside it was deleted.
    std::filesystem::remove(occupied);
    expect_untouched();
}

// The plug-in as the page calls it, with the packaged configuration pointing at the test hosts.
class UpdaterPluginTest : public UpdaterTest {
protected:
    // Builds the updater section as the packaged configuration has it: not active, no dialog, the
    // test endpoint and the given key, with package version 0.1.92. TLS trust, the stall limit and
    // the install hook come through UpdaterPluginOptions. Calling this again replaces app and
    // plugin, which starts the resource ids over.
    void configure(const Hosts& hosts, const std::string& key,
                   std::chrono::milliseconds stall_limit = kPackageStallLimit) {
        host::Context context;
        context.package.version = "0.1.92";
        context.plugins["updater"] = {{"active", false},
                                      {"dialog", false},
                                      {"endpoints", {hosts.manifests->base_url() + kEndpointPath}},
                                      {"pubkey", key}};
        app = std::make_unique<testing::FakeAppHandle>(std::move(context));
        UpdaterPluginOptions options;
        options.check_client.extra_ca_pem = hosts.manifests->ca_pem();
        options.download_client.extra_ca_pem = hosts.packages->ca_pem();
        options.download_client.stall_timeout = stall_limit;
        options.install = [this]() -> std::expected<platform::PackageInstall, std::string> {
            return test_install();
        };
        plugin = make_updater_plugin(std::move(options));
    }

    // Sends one command as the main window would. The channel lookup resolves only the fixture's
    // channel id, so any other id is unknown to the plug-in. handle must claim the command and
    // answer exactly once; otherwise the test fails and an unresolved empty answer is returned.
    testing::FakeResolver::Answer call(const std::string& command, json args) {
        auto resolver = std::make_shared<testing::FakeResolver>();
        host::Invoke invoke;
        invoke.command = command;
        invoke.payload = std::move(args);
        invoke.window_label = "main";
        invoke.resolver = resolver;
        invoke.app = app.get();
        invoke.channel = [this](std::uint32_t id) -> std::shared_ptr<host::Channel> {
            return id == channel->id() ? channel : nullptr;
        };
        EXPECT_TRUE(plugin->handle(invoke));
        const auto answers = resolver->answers();
        if (answers.size() != 1) {
            ADD_FAILURE() << command << " was answered " << answers.size() << " times";
            return {false, ""};
        }
        return answers.front();
    }

    // The update the check answers, as the page receives it.
    json check() {
        // The resolved text is parsed as JSON; a check that finds nothing gives null.
        auto answer = call("check", json::object());
        EXPECT_TRUE(answer.resolved) << answer.text;
        return json::parse(answer.text);
    }

    std::unique_ptr<testing::FakeAppHandle> app;
    std::unique_ptr<host::Plugin> plugin;
    std::shared_ptr<testing::FakeChannel> channel = std::make_shared<testing::FakeChannel>(7);
    // The onEvent argument as the page sends it, naming channel 7, which is the fixture's
    // FakeChannel.
    const json on_event = {{"__tqChannel", 7}};
};

TEST_F(UpdaterPluginTest, CheckThenDownloadThenInstallAsThePageDoes) {
    Hosts hosts = serve_good();
    configure(hosts, keys->public_line);
    ASSERT_EQ(plugin->name(), "updater");

    const json update = check();
    // The first update found gets resource id 1.
    EXPECT_EQ(update["rid"], 1);
    EXPECT_EQ(update["currentVersion"], "0.1.92");
    EXPECT_EQ(update["version"], "0.2.0");
    EXPECT_EQ(update["date"], "2025-03-01T10:00:00Z");
    EXPECT_EQ(update["body"], "Faster local engine");
    // rawJson is the whole manifest as served, including the other platform's entry.
    EXPECT_EQ(update["rawJson"],
              json::parse(manifest("0.2.0", hosts.packages->base_url() + kPackageTarget, *good_signature)));

    auto downloaded = call("download", {{"rid", update["rid"]}, {"onEvent", on_event}});
    ASSERT_TRUE(downloaded.resolved) << downloaded.text;
    EXPECT_EQ(downloaded.text, "null");
    // The messages must include at least Started, one Progress and Finished. Every message between
    // the first and the last must be Progress, and their chunk lengths must add up to the package
    // size.
    ASSERT_GE(channel->messages.size(), 3u);
    EXPECT_EQ(json::parse(channel->messages.front()),
              json::parse(R"({"event":"Started","data":{"contentLength":)" + std::to_string(package->size()) +
                          "}}"));
    std::uint64_t received = 0;
    for (std::size_t i = 1; i + 1 < channel->messages.size(); ++i) {
        const json progress = json::parse(channel->messages[i]);
        ASSERT_EQ(progress["event"], "Progress");
        received += progress["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(received, package->size());
    EXPECT_EQ(channel->messages.back(), R"({"event":"Finished"})");
    EXPECT_EQ(read_file(program), kOldProgram);  // downloaded, not installed yet

    auto installed = call("install", {{"rid", 1}});
    ASSERT_TRUE(installed.resolved) << installed.text;
    EXPECT_EQ(read_file(program), *package);
    EXPECT_EQ(handed_over, std::vector<std::filesystem::path>{program});
    EXPECT_EQ(hosts.packages->request_targets().size(), 1u);  // the install used the kept package
}

TEST_F(UpdaterPluginTest, DownloadAndInstallIsOneStepAndNoUpdateIsNull) {
    Hosts hosts = serve_good();
    // The key is given as the base64 of the key file. After reconfiguring against a manifest that
    // offers the current version, the check resolves with the text null.
    configure(hosts, base64(keys->public_file));
    const json update = check();
    auto installed = call("download_and_install", {{"rid", update["rid"]}, {"onEvent", on_event}});
    ASSERT_TRUE(installed.resolved) << installed.text;
    EXPECT_EQ(channel->messages.back(), R"({"event":"Finished"})");
    EXPECT_EQ(read_file(program), *package);

    Hosts current = serve(FileAnswer::text(*package), "0.1.92");
    configure(current, keys->public_line);
    auto none = call("check", json::object());
    ASSERT_TRUE(none.resolved) << none.text;
    EXPECT_EQ(none.text, "null");
}

TEST_F(UpdaterPluginTest, AStalledDownloadFreesTheUpdateForTheNextTry) {
    FileAnswer held = FileAnswer::text(*package);
    held.hold_body = true;
    held.hold_after = 100'000;
    Hosts hosts = serve(held);
    // A one-second stall limit. The failed download keeps no package, so install answers that
    // nothing is downloaded, yet the update stays under the same rid.
    configure(hosts, keys->public_line, std::chrono::seconds(1));
    const json update = check();
    {
        ReleaseLater watchdog(*hosts.packages);
        auto stalled = call("download", {{"rid", update["rid"]}, {"onEvent", on_event}});
        EXPECT_FALSE(stalled.resolved);
        EXPECT_EQ(stalled.text,
                  "the update download failed: no data arrived for 1 s. Check your connection and try again.");
    }
    ASSERT_FALSE(channel->messages.empty());
    // Messages were sent before the stall, but Finished was not among them.
    EXPECT_NE(channel->messages.back(), R"({"event":"Finished"})");
    auto early = call("install", {{"rid", update["rid"]}});
    EXPECT_FALSE(early.resolved);
    EXPECT_EQ(early.text, "the update has not been downloaded yet");

    // The host answers again: the same update downloads and installs in one step.
    hosts.packages->release();
    auto installed = call("download_and_install", {{"rid", update["rid"]}, {"onEvent", on_event}});
    ASSERT_TRUE(installed.resolved) << installed.text;
    EXPECT_EQ(read_file(program), *package);
    EXPECT_EQ(hosts.packages->request_targets().size(), 2u);
}

TEST_F(UpdaterPluginTest, APackageIsKeptOnlyUntilItsInstallAndAnUpdateOnlyUntilTheNextOneIsFound) {
    Hosts hosts = serve_good();
    configure(hosts, keys->public_line);
    const json first = check();
    auto downloaded = call("download", {{"rid", first["rid"]}, {"onEvent", on_event}});
    ASSERT_TRUE(downloaded.resolved) << downloaded.text;

    // A later check that finds an update replaces the first, and its kept package goes with it.
    const json second = check();
    // Each update found takes the next id, so the second check gives 2 and drops update 1.
    EXPECT_EQ(second["rid"], 2);
    auto gone = call("install", {{"rid", first["rid"]}});
    EXPECT_FALSE(gone.resolved);
    EXPECT_EQ(gone.text, "there is no update with resource id 1");

    // A refused install drops the package: the page starts again from a check.
    downloaded = call("download", {{"rid", second["rid"]}, {"onEvent", on_event}});
    ASSERT_TRUE(downloaded.resolved) << downloaded.text;
    const std::filesystem::path kept_program = program;
    // Changing program makes the install hook hand the plug-in a missing path, which is refused on
    // reading. The path is restored before the retry.
    program = folder.path() / "absent";
    auto refused = call("install", {{"rid", second["rid"]}});
    EXPECT_FALSE(refused.resolved);
    EXPECT_TRUE(refused.text.starts_with("the program file ")) << refused.text;
    program = kept_program;
    auto again = call("install", {{"rid", second["rid"]}});
    EXPECT_FALSE(again.resolved);
    EXPECT_EQ(again.text, "the update has not been downloaded yet");

    // So does an install that succeeds.
    downloaded = call("download", {{"rid", second["rid"]}, {"onEvent", on_event}});
    ASSERT_TRUE(downloaded.resolved) << downloaded.text;
    auto installed = call("install", {{"rid", second["rid"]}});
    ASSERT_TRUE(installed.resolved) << installed.text;
    EXPECT_EQ(read_file(program), *package);
    // A second install after a successful one finds no package, since it was dropped once
    // installed.
    auto twice = call("install", {{"rid", second["rid"]}});
    EXPECT_FALSE(twice.resolved);
    EXPECT_EQ(twice.text, "the update has not been downloaded yet");

    // Only a check that finds an update replaces one: the page keeps its update through a check
    // that fails (as through one that finds nothing).
    hosts.manifests.reset();
    auto failed = call("check", json::object());
    EXPECT_FALSE(failed.resolved);
    auto still = call("install", {{"rid", second["rid"]}});
    EXPECT_EQ(still.text, "the update has not been downloaded yet");
}

TEST_F(UpdaterPluginTest, RefusalsReachThePageAsTheirTexts) {
    Hosts hosts = serve_good();
    configure(hosts, kPlaceholderPublicKey);
    const json update = check();
    // With the placeholder key every downloading or installing command is refused with
    // kNoUpdateKey. No package request is made and no channel message is sent.
    for (const char* command : {"download", "install", "download_and_install"}) {
        SCOPED_TRACE(command);
        auto refused = call(command, {{"rid", update["rid"]}, {"onEvent", on_event}});
        EXPECT_FALSE(refused.resolved);
        EXPECT_EQ(refused.text, kNoUpdateKey);
    }
    EXPECT_TRUE(hosts.packages->request_targets().empty());
    EXPECT_TRUE(channel->messages.empty());

    configure(hosts, keys->public_line);
    struct Case {
        const char* command;
        json args;
        std::string error;
    };
    // The argument errors name the command as plugin:updater|command, followed by the key at
    // fault. The string "1" is not accepted as a resource id, and channel 8 is unknown to the
    // call's channel lookup.
    const Case cases[] = {
        {"install", {{"rid", 1}}, "there is no update with resource id 1"},
        {"install", json::object(),
         "invalid arguments for command plugin:updater|install: the key rid is missing"},
        {"download",
         {{"rid", "1"}, {"onEvent", on_event}},
         "invalid arguments for command plugin:updater|download: the key rid must be a resource id (a whole "
         "number)"},
        {"download",
         {{"rid", 1}, {"onEvent", {{"__tqChannel", 8}}}},
         "invalid arguments for command plugin:updater|download: the key onEvent must be a channel of the "
         "calling "
         "page"},
        {"download_and_install",
         {{"rid", 1}},
         "invalid arguments for command plugin:updater|download_and_install: the key onEvent is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + (" " + c.args.dump()));
        auto refused = call(c.command, c.args);
        EXPECT_FALSE(refused.resolved);
        EXPECT_EQ(refused.text, c.error);
    }
    const json fresh = check();  // ids are the plug-in's own, counted from 1
    EXPECT_EQ(fresh["rid"], 1);
    auto early = call("install", {{"rid", 1}});
    EXPECT_FALSE(early.resolved);
    EXPECT_EQ(early.text, "the update has not been downloaded yet");

    host::Invoke unknown;
    unknown.command = "is_registered";
    unknown.resolver = std::make_shared<testing::FakeResolver>();
    // An unknown command is not claimed, so handle returns false.
    EXPECT_FALSE(plugin->handle(unknown));
    expect_untouched();
}

// The restart that follows an install on Linux, run in a child process so that the test goes on.
TEST(ProgramRestart, TheNewProgramRunsWithTheSameArgumentsAndInheritsNoDescriptor) {
    testing::TempDir dir("tq-restart");
    const std::filesystem::path script = dir.path() / "tallowquill";
    std::ofstream(script) << "#!/bin/sh\n"
                             "cd \"$(dirname \"$0\")\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args\n"
                             "if [ -e /proc/$$/fd/200 ]; then echo leaked; else echo closed; fi > fd200\n";
    std::filesystem::permissions(script, std::filesystem::perms(0755));

    // The child opens /dev/null at descriptor 200 without close-on-exec, then hands the script
    // over through the default Linux install. If hand_over returns or fails, _exit(99) marks it,
    // so status 0 can come only from the script that replaced the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(::open("/dev/null", O_RDONLY), 200);  // inheritable, as a careless library might leave it
        auto install = platform::default_package_install();
        if (install) (void)install->hand_over(script);
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string own = read_file("/proc/self/cmdline");
    std::string expected;
    // The expected arguments are this process's own command line after argv[0], one per line, as
    // the script writes them. The loop ends only because /proc ends cmdline with a NUL after the
    // last argument.
    for (std::size_t at = own.find('\0') + 1; at < own.size(); at = own.find('\0', at) + 1) {
        expected += own.substr(at, own.find('\0', at) - at) + "\n";
    }
    EXPECT_EQ(read_file(dir.path() / "args"), expected);
    // "closed" shows that descriptor 200 was not inherited across the restart.
    EXPECT_EQ(read_file(dir.path() / "fd200"), "closed\n");
}

}  // namespace
}  // namespace tq::updater
