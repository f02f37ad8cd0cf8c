/*
 * Tests the ConfigManager singleton over a configuration file placed under a scratch root: loading
 * on demand, refusal with one named reason, text after the JSON object, links, the bounded log of
 * the text, caching until a forced reload, the length protocol of readFile, and replacing the file
 * on write. Each test starts and ends with no configuration loaded, because the singleton outlives
 * every test. Loads that might block run in a forked child with a deadline, and failure cases that
 * need a read-only or full file system run as root in a child with its own mount table.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommFile.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "devices/deviceConfig/JsonEdit.h"
#include "bvbio_settings.h"
#include "devices/deviceConfig/TempRoot.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using bvbio::paths::kConfigFile;
using bvtest::fixture;
using bvtest::readWhole;

class ConfigManagerTest : public ::testing::Test {
protected:
    // The singleton keeps its loaded configuration across tests, so each test starts by dropping
    // whatever the last one left.
    void SetUp() override {
        manager = ConfigManager::getInstance();
        ASSERT_NE(nullptr, manager);
        dropConfig();
    }
    void TearDown() override { dropConfig(); }

    // Leaves the manager without a configuration.
    void dropConfig() {
        // With the file gone, a forced load must fail; that failure is what leaves the manager
        // holding nothing.
        root.remove(kConfigFile);
        EXPECT_EQ(COSAPI_FILE_NOT_FOUND, manager->loadConfig(1));
    }

    std::string file() const { return root.at(kConfigFile); }
    std::string folder() const { return fs::path(file()).parent_path().string(); }
    // Counts the folder's entries, to show that a write leaves no temporary file beside the
    // configuration.
    size_t filesInFolder() const {
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(folder())) (void)e, ++n;
        return n;
    }

    bvtest::TempRoot root;
    ConfigManager *manager = nullptr;
};

TEST_F(ConfigManagerTest, AMissingFileFailsTheSameWayEveryTimeAndIsNotRemembered) {
    EXPECT_EQ(manager, ConfigManager::getInstance());
    // A non-null sentinel shows that a failed call leaves the out parameter as it was.
    DevConfigAll *config = reinterpret_cast<DevConfigAll *>(0x1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(COSAPI_FILE_NOT_FOUND, manager->getCurConfig(&config));
        EXPECT_EQ(reinterpret_cast<DevConfigAll *>(0x1), config);
    }
    // No loadConfig call follows the write: getCurConfig loads the file itself once it exists, so
    // the earlier failures were not kept.
    root.write(kConfigFile, fixture("full.json"));
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
    EXPECT_EQ(2u, config->getOpLogCount());
    EXPECT_EQ(COSAPI_ARGUMENTBAD, manager->getCurConfig(nullptr));
}

// The messages (the text after "file:line:function: ") of the captured
// lines that contain `needle`.
std::vector<std::string> loggedWith(const std::string &needle) {
    std::vector<std::string> out;
    for (const auto &l : bvtest::LogCapture::lines()) {
        if (l.text.find(needle) == std::string::npos) continue;
        // Example: for "a.cpp:12:load: text" the first ':' ends the file, the second ends the line
        // number, and ": " ends the function, so "text" is kept; a line without this shape is kept
        // whole.
        size_t at = l.text.find(':');
        if (at != std::string::npos) at = l.text.find(':', at + 1);
        if (at != std::string::npos) at = l.text.find(": ", at + 1);
        out.push_back(at == std::string::npos ? l.text : l.text.substr(at + 2));
    }
    return out;
}

// What a load run in a child process came to: its code, whether it handed
// out a configuration, and the captured lines that name the file.
struct ChildLoad {
    bool finished = false;  // false: killed at the deadline, or the child failed
    uint32_t rv = 0;
    bool loaded = false;
    std::vector<std::string> lines;
};

// Runs the manager's load in a forked child and waits for it at most
// `deadline`, then kills it. A load that blocks (a FIFO opened for reading
// waits for a writer) thus fails its row in seconds, whatever the blocked
// call holds: under ctest the umockdev preload's open() keeps a lock while it
// waits, which no thread of this process could take to release the reader.
ChildLoad loadInChild(ConfigManager *manager, const std::string &file,
                      std::chrono::seconds deadline = std::chrono::seconds(10)) {
    ChildLoad out;
    int fds[2];
    // O_CLOEXEC keeps the pipe from being inherited by anything the code under test might exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return out;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return out;
    }
    // The child loads, writes one report and leaves by _exit, so the parent's atexit handlers and
    // gtest state do not run a second time in the child.
    if (pid == 0) {
        ::close(fds[0]);
        bvtest::LogCapture::clear();
        DevConfigAll *config = nullptr;
        const uint32_t rv = manager->getCurConfig(&config);
        // The code, the loaded mark, then the lines, each ended by a NUL.
        std::string report = std::to_string(rv) + '\0' + (config ? "1" : "0") + '\0';
        for (const std::string &line : loggedWith(file)) report += line + '\0';
        const bool sent = commutil::writeFull(fds[1], report.data(), report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    std::string report;
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool eof = false;
    while (!eof) {
        // The time left is worked out again on every pass, so repeated reads or EINTR retries
        // never stretch the total wait past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        struct pollfd p = {fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means poll timed out and a negative value is an error other than EINTR; either way
        // the report counts as unfinished.
        if (ready <= 0) break;
        char chunk[4096];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof = true;
        } else {
            report.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fds[0]);
    // A child that never closed the pipe is killed, and waitpid then reaps it so no zombie stays
    // behind.
    if (!eof) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timeout, a signal or a failed write in the child all leave finished false.
    if (!eof || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return out;

    std::vector<std::string> fields;
    // Example: the report "0\0" "1\0" "line\0" splits into the fields "0", "1" and "line"; bytes
    // after the last NUL are dropped.
    for (size_t at = 0, nul; (nul = report.find('\0', at)) != std::string::npos; at = nul + 1) {
        fields.push_back(report.substr(at, nul - at));
    }
    if (fields.size() < 2) return out;
    out.finished = true;
    out.rv = static_cast<uint32_t>(std::stoul(fields[0]));
    out.loaded = fields[1] == "1";
    out.lines.assign(fields.begin() + 2, fields.end());
    return out;
}

// Every kind of refusal: the load's code and the one line that names the
// file (in place of "@") and the reason. The load runs in a child that is
// killed when it does not come back.
TEST_F(ConfigManagerTest, ARefusedFileIsNamedWithTheReason) {
    const std::string good = fixture("full.json");
    using Make = std::function<void(const std::string &file)>;
    // Wraps fixed bytes in a Make so rows that only write text share the shape of rows that build
    // links, folders or FIFOs.
    const auto text = [&](const std::string &bytes) -> Make {
        return [this, bytes](const std::string &) { root.write(kConfigFile, bytes); };
    };
    // editJson edits one value of the good fixture by slash path; a null value removes the key,
    // which is how the "absent" rows are made.
    const auto edited = [&](const char *path, const char *value) { return text(bvtest::editJson(good, path, value)); };
    // Links and FIFOs cannot be made before their folder exists, unlike root.write.
    const auto inFolder = [](const std::string &file) { fs::create_directories(fs::path(file).parent_path()); };
    const struct {
        const char *what;
        Make make;
        uint32_t rv;
        const char *line;
    } rows[] = {
        {"missing", [](const std::string &) {}, COSAPI_FILE_NOT_FOUND,
         "cannot read configuration @: No such file or directory"},
        {"dangling link",
         [&](const std::string &file) {
             inFolder(file);
             fs::create_symlink(root.root() + "/nowhere.json", file);
         },
         COSAPI_FILE_NOT_FOUND, "cannot read configuration @: No such file or directory"},
        {"link loop",
         [&](const std::string &file) {
             inFolder(file);
             fs::create_symlink(file, file);
         },
         COSAPI_FILE_NOT_FOUND, "cannot read configuration @: Too many levels of symbolic links"},
        {"folder", [](const std::string &file) { fs::create_directories(file); }, COSAPI_FILE_NOT_FOUND,
         "cannot read configuration @: not a regular file"},
        {"FIFO",
         [&](const std::string &file) {
             inFolder(file);
             // Opening a FIFO for reading waits for a writer, which is why every row is loaded in
             // a child with a deadline.
             ASSERT_EQ(0, ::mkfifo(file.c_str(), 0644));
         },
         COSAPI_FILE_NOT_FOUND, "cannot read configuration @: not a regular file"},
        {"link to a device",
         [&](const std::string &file) {
             inFolder(file);
             fs::create_symlink("/dev/null", file);
         },
         COSAPI_FILE_NOT_FOUND, "cannot read configuration @: not a regular file"},
        {"empty", text(""), COSAPI_IN_DATA_INVALID, "configuration @ is not JSON: the parser stopped at byte 0"},
        {"junk", text("not json"), COSAPI_IN_DATA_INVALID,
         "configuration @ is not JSON: the parser stopped at byte 0"},
        {"truncated", text(R"({"hw_type": "usb", "usb_id_table": [)"), COSAPI_IN_DATA_INVALID,
         "configuration @ is not JSON: the parser stopped at byte 36"},
        {"junk inside the object", text(R"({"hw_type": "usb" x})"), COSAPI_IN_DATA_INVALID,
         "configuration @ is not JSON: the parser stopped at byte 18"},
        {"NUL inside a text", text(std::string("{\"hw_type\": \"us\0b\"}", 19)), COSAPI_IN_DATA_INVALID,
         "configuration @ is not JSON: the parser stopped at byte 13"},
        {"NUL between two keys", text(good.substr(0, good.find("\"usb_id_table\"")) + '\0' +
                                      good.substr(good.find("\"usb_id_table\""))),
         COSAPI_IN_DATA_INVALID, nullptr},  // stops at the NUL, checked below
        {"an array", text("[]"), COSAPI_IN_DATA_INVALID, "configuration @: the top level is not an object"},
        {"null", text("null"), COSAPI_IN_DATA_INVALID, "configuration @: the top level is not an object"},
        {"a number", text(" 3\n"), COSAPI_IN_DATA_INVALID, "configuration @: the top level is not an object"},
        {"top-level key absent", edited("hw_type", nullptr), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"hw_type\" is missing, a text was expected"},
        {"nested key absent", edited("driver_config/bustype", nullptr), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"driver_config.bustype\" is missing, a number was expected"},
        {"key of a list element absent", edited("operation_logs/1/timestamp", nullptr), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"operation_logs[1].timestamp\" is missing, a text was expected"},
        {"wrong type", edited("usb_id_table/0/vid", "7290"), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"usb_id_table[0].vid\" is a number, a text was expected"},
        {"true or false", edited("hw_type", "true"), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"hw_type\" is true or false, a text was expected"},
        {"null value", edited("driver_config/full_name", "null"), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"driver_config.full_name\" is null, a text was expected"},
        {"list of another type", edited("support_pids", "{}"), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"support_pids\" is an object, an array was expected"},
        {"list element of another type", edited("usb_id_table/1", "[]"), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"usb_id_table[1]\" is an array, an object was expected"},
        {"path element of another type", edited("uart_paths/1", "1"), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"uart_paths[1]\" is a number, a text was expected"},
        {"bad vid", edited("usb_id_table/0/vid", "\"0x12\""), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"usb_id_table[0].vid\" is \"0x12\", an even number of 2 to 8 hexadecimal digits "
         "was expected"},
        {"bad pid", edited("usb_id_table/1/pid", "\"805\""), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"usb_id_table[1].pid\" is \"805\", an even number of 2 to 8 hexadecimal digits "
         "was expected"},
        {"optional key of wrong type", edited("support_cos_types/1/start_enroll_id", "\"5\""), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"support_cos_types[1].start_enroll_id\" is a text, a number was expected"},
        {"optional flag of wrong type", edited("support_cos_types/0/support_led_control", "[]"),
         COSAPI_IN_DATA_INVALID,
         "configuration @: key \"support_cos_types[0].support_led_control\" is an array, a number was expected"},
        {"firmware list element", edited("support_cos_types/0/loader_cos_types", "[200, \"185\"]"),
         COSAPI_IN_DATA_INVALID,
         "configuration @: key \"support_cos_types[0].loader_cos_types[1]\" is a text, a number was expected"},
        {"firmware name absent", edited("support_cos_types/0/download_fw_name", nullptr), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"support_cos_types[0].download_fw_name\" is missing, a text was expected"},
        {"negative start", edited("support_cos_types/0/start_enroll_id", "-2.5"), COSAPI_IN_DATA_INVALID,
         "configuration @: key \"support_cos_types[0].start_enroll_id\" is -2.5, a number of 0 or more was "
         "expected"},
        {"number out of range", text(std::regex_replace(good, std::regex("(\"uart_baudrate\":\\s*)[0-9]+"), "$011e999")),
         COSAPI_IN_DATA_INVALID,
         "configuration @: key \"uart_baudrate\" is out of range, a number within the double range was expected"},
        {"number out of range in a key not read",
         text(std::regex_replace(good, std::regex("(\"uart_baudrate\":)"), "\"unused\": {\"a\": [1, -2e400]}, $01")),
         COSAPI_IN_DATA_INVALID,
         "configuration @: key \"unused.a[1]\" is out of range, a number within the double range was expected"},
    };
    // Each row starts from nothing at the path: remove_all clears a folder or link left by the row
    // before, and ec keeps a missing path from throwing.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        root.remove(kConfigFile);
        std::error_code ec;
        fs::remove_all(file(), ec);
        r.make(file());

        const ChildLoad load = loadInChild(manager, file());
        if (!load.finished) {
            ADD_FAILURE() << "the load does not come back within its deadline, or its child failed";
            continue;
        }
        EXPECT_EQ(r.rv, load.rv);
        EXPECT_FALSE(load.loaded);

        // The NUL row's position is the offset of "usb_id_table" in the good text, where the NUL
        // was put in front of it.
        std::string expected = r.line ? r.line
                                      : "configuration @ is not JSON: the parser stopped at byte " +
                                            std::to_string(good.find("\"usb_id_table\""));
        // The row texts hold "@" where the file's path goes, since that path is known only at run
        // time.
        expected.replace(expected.find('@'), 1, file());
        // One line names the file, and it is the one expected.
        EXPECT_EQ(std::vector<std::string>{expected}, load.lines);
    }
    root.remove(kConfigFile);
}

// Text after the JSON object (a comment, a second object, NUL bytes) is read
// past as the JSON parser reads a file: the values of the first object load,
// and one line names the byte where the ignored text begins. White space
// alone is no such text. A rewrite leaves the ignored text out.
TEST_F(ConfigManagerTest, TextAfterTheObjectIsIgnoredAndWhereItBeginsIsNamed) {
    std::string good = fixture("full.json");
    // Trailing white space is cut so that good.size() is the byte right after the closing brace
    // and ignoredAt can count from it.
    good.erase(good.find_last_not_of(" \t\r\n") + 1);
    const std::string nuls(64, '\0');
    const struct {
        const char *what;
        std::string tail;
        size_t ignoredAt;  // in the tail; npos: no line
    } rows[] = {
        {"# comment", "\n# tuned for the lab bench\n", 1},
        {"// comment", " // keep in step with the image", 1},
        {"second object", "\n{\"hw_type\": \"uart\", \"usb_id_table\": 3}\n", 1},
        {"NUL-filled tail", "\n" + nuls, 1},
        {"NUL then text", nuls + "junk", 0},
        {"white space alone", " \r\n\t\n", std::string::npos},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string text = good + r.tail;
        root.write(kConfigFile, text);
        bvtest::LogCapture::clear();
        DevConfigAll *config = nullptr;
        ASSERT_EQ(COSAPI_OK, manager->loadConfig(1));
        ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
        // The first object's values.
        EXPECT_EQ(DEV_CONFIG_HARDWARE_USB, config->getHardwareType());
        EXPECT_EQ(2u, config->getUSBIDTableCount());
        EXPECT_EQ(2u, config->getOpLogCount());
        std::vector<std::string> expected;
        // A tail starting with a newline is named at offset 1: white space is skipped first, while
        // a NUL counts as text at offset 0.
        if (r.ignoredAt != std::string::npos) {
            expected.push_back("configuration " + file() + ": the text from byte " +
                               std::to_string(good.size() + r.ignoredAt) +
                               " on follows the JSON object and is ignored");
        }
        EXPECT_EQ(expected, loggedWith(file()));
        // Each load logs the text it read once, whatever the tail.
        EXPECT_EQ(1u, loggedWith("readed config: ").size());
    }

    // A rewrite holds the tree alone: it loads again with no ignored text.
    root.write(kConfigFile, good + "\n# tuned for the lab bench\n");
    DevConfigAll *config = nullptr;
    ASSERT_EQ(COSAPI_OK, manager->loadConfig(1));
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
    // The appended entry forces storeConfig to write the parsed tree, which holds none of the
    // ignored tail.
    ASSERT_EQ(COSAPI_OK, config->appendOpLog("ABCDEF", "calibrate"));
    ASSERT_EQ(COSAPI_OK, manager->storeConfig());
    EXPECT_EQ(std::string::npos, readWhole(file()).find('#'));
    bvtest::LogCapture::clear();
    ASSERT_EQ(COSAPI_OK, manager->loadConfig(1));
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
    EXPECT_EQ(3u, config->getOpLogCount());
    EXPECT_STREQ("calibrate", config->getOpLog(0)->getOperation());
    EXPECT_TRUE(loggedWith(file()).empty());
}

// A link to a regular file is a valid installation.
TEST_F(ConfigManagerTest, ALinkToARegularFileLoads) {
    // The target lies outside the configuration's folder, so only the link is where the manager
    // looks.
    const std::string target = root.root() + "/real.json";
    std::ofstream(target) << fixture("full.json");
    fs::create_directories(folder());
    fs::create_symlink(target, file());
    DevConfigAll *config = nullptr;
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
    EXPECT_EQ(2u, config->getOpLogCount());
}

// The text logged when a configuration is read or written is bounded: a long
// one shows its first bytes, cut at a character boundary, and its size.
TEST_F(ConfigManagerTest, TheLoggedConfigurationIsBounded) {
    // Its destructor resets the limit even when an ASSERT ends the test early, so later tests see
    // the limit that setting 0 gives.
    struct RestoreLimit {
        ~RestoreLimit() { bvbio::settings::setConfigLogLimitForTesting(0); }
    } restore;
    EXPECT_EQ(4096u, bvbio::settings::configLogLimit());
    const std::string good = fixture("full.json");
    const size_t limit = bvbio::settings::kDefaultConfigLogLimit;
    const auto configLine = [](const char *title) {
        std::vector<std::string> found = loggedWith(title);
        EXPECT_EQ(1u, found.size()) << title;
        return found.empty() ? std::string() : found[0];
    };

    // A short file is logged whole.
    root.write(kConfigFile, good);
    bvtest::LogCapture::clear();
    DevConfigAll *config = nullptr;
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
    EXPECT_EQ("readed config: " + good, configLine("readed config: "));

    // 200 KiB of padding: the line holds the first `limit` bytes and the size.
    const std::string padded = good.substr(0, good.size() - 2) + std::string(200 * 1024, ' ') + "\n}";
    root.write(kConfigFile, padded);
    bvtest::LogCapture::clear();
    ASSERT_EQ(COSAPI_OK, manager->loadConfig(1));
    const std::string tail = " ... (" + std::to_string(padded.size()) + " bytes, the first " +
                             std::to_string(limit) + " logged)";
    EXPECT_EQ("readed config: " + padded.substr(0, limit) + tail, configLine("readed config: "));

    // A character across the limit is left out whole.
    const std::string wide = "\xE2\x82\xAC";  // one character of three bytes
    const std::string described = bvtest::editJson(good, "driver_config/full_name", "\"\xE2\x82\xAC\xE2\x82\xAC\"");
    const size_t at = described.find(wide);
    ASSERT_NE(std::string::npos, at);
    // Example: with the character at bytes at to at+2, a limit of at+1 would cut it, so only at
    // bytes are logged and the line reports at, not at+1.
    bvbio::settings::setConfigLogLimitForTesting(at + 1);
    root.write(kConfigFile, described);
    bvtest::LogCapture::clear();
    ASSERT_EQ(COSAPI_OK, manager->loadConfig(1));
    EXPECT_EQ("readed config: " + described.substr(0, at) + " ... (" + std::to_string(described.size()) +
                  " bytes, the first " + std::to_string(at) + " logged)",
              configLine("readed config: "));

    // The written text is bounded the same way.
    bvbio::settings::setConfigLogLimitForTesting(64);
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
    ASSERT_EQ(COSAPI_OK, config->appendOpLog("ABCDEF", "calibrate"));
    bvtest::LogCapture::clear();
    ASSERT_EQ(COSAPI_OK, manager->storeConfig());
    const std::string stored = readWhole(file());
    EXPECT_EQ("written config: " + stored.substr(0, 64) + " ... (" + std::to_string(stored.size()) +
                  " bytes, the first 64 logged)",
              configLine("written config: "));
}

TEST_F(ConfigManagerTest, AnInvalidFileIsNotLoaded) {
    DevConfigAll *config = nullptr;
    // The middle text is valid JSON that lacks the required keys, so it is refused like the two
    // that do not parse.
    for (const char *text : {"", "{\"hw_type\": \"usb\"}", "not json"}) {
        root.write(kConfigFile, text);
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, manager->getCurConfig(&config)) << text;
        EXPECT_EQ(nullptr, config);
    }
    // With no configuration loaded, a store has nothing to write and fails the same way.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, manager->storeConfig());
}

// cJSON reads a number beyond the double range as infinity and prints it
// back as null, so a flag write would leave a file that no longer loads: such
// a file is refused when it is read, and stays as it was.
TEST_F(ConfigManagerTest, ANumberBeyondTheDoubleRangeIsRefused) {
    const std::string good = fixture("full.json");
    const struct {
        const char *where;
        std::regex number;
        const char *value;
    } cases[] = {
        {"uart_baudrate", std::regex("(\"uart_baudrate\":\\s*)[0-9]+"), "$011e999"},
        {"a COS type's count", std::regex("(\"max_user_record_count\":\\s*)[0-9]+"), "$01-1e999"},
        {"a key the driver does not read", std::regex("(\"uart_baudrate\":)"), "\"unused\": [1, 2e400], $01"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        // $01 keeps the captured key and spacing; only the first match is replaced, and ASSERT_NE
        // proves the pattern matched.
        const std::string text = std::regex_replace(good, c.number, c.value, std::regex_constants::format_first_only);
        ASSERT_NE(good, text);
        root.write(kConfigFile, text);
        DevConfigAll *config = nullptr;
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, manager->getCurConfig(&config));
        EXPECT_EQ(nullptr, config);
        // The refused file is left exactly as written.
        EXPECT_EQ(text, readWhole(file()));
    }
}

TEST_F(ConfigManagerTest, ALoadedConfigurationIsKeptUntilReloaded) {
    const std::string text = fixture("full.json");
    root.write(kConfigFile, text);
    bvtest::LogCapture::clear();
    DevConfigAll *first = nullptr;
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&first));
    EXPECT_TRUE(bvtest::LogCapture::contains("readed config: " + text));

    // Changes on disk are not seen, not even a removed file.
    root.write(kConfigFile, bvtest::editJson(text, "uart_baudrate", "9600"));
    DevConfigAll *second = nullptr;
    // A second call returns the same object and does not read the file again.
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(115200u, second->getUartBaudrate());
    // loadConfig(0) keeps a configuration already loaded, while loadConfig(1) reads the file again
    // and replaces it.
    EXPECT_EQ(COSAPI_OK, manager->loadConfig(0));
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&second));
    EXPECT_EQ(115200u, second->getUartBaudrate());

    ASSERT_EQ(COSAPI_OK, manager->loadConfig(1));
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&second));
    EXPECT_EQ(9600u, second->getUartBaudrate());
}

TEST_F(ConfigManagerTest, ReadFileAsksForTheLengthFirst) {
    size_t length = 0;
    // Given a length pointer and a null buffer, readFile asks for the size, so a missing file
    // reports FILE_NOT_FOUND; a null length pointer is refused before the file is looked at.
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, ConfigManager::readFile(nullptr, &length));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, ConfigManager::readFile(nullptr, nullptr));
    root.write(kConfigFile, std::string("{}\n", 3));
    ASSERT_EQ(COSAPI_OK, ConfigManager::readFile(nullptr, &length));
    // The 3-byte file reports 4, one byte for the terminating NUL.
    EXPECT_EQ(4u, length);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    length = 3;
    // Too small a buffer gets the needed length back and is left untouched.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, ConfigManager::readFile(buffer, &length));
    EXPECT_EQ(4u, length);
    EXPECT_EQ('x', buffer[0]);
    length = sizeof buffer;
    ASSERT_EQ(COSAPI_OK, ConfigManager::readFile(buffer, &length));
    EXPECT_STREQ("{}\n", buffer);
}

TEST_F(ConfigManagerTest, AppendStoreAndParseAgain) {
    // Storing with no configuration loaded fails and logs that it is not initialized.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, manager->storeConfig());
    EXPECT_TRUE(bvtest::LogCapture::contains("device config not inited"));

    const std::string text = fixture("full.json");
    root.write(kConfigFile, text);
    DevConfigAll *config = nullptr;
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
    ASSERT_EQ(COSAPI_OK, config->appendOpLog("ABCDEF", "calibrate"));
    bvtest::LogCapture::clear();
    ASSERT_EQ(COSAPI_OK, manager->storeConfig());
    const std::string stored = readWhole(file());
    EXPECT_EQ(stored, config->getJSON());
    EXPECT_TRUE(bvtest::LogCapture::contains("written config: " + stored));

    ASSERT_EQ(COSAPI_OK, manager->loadConfig(1));
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
    // appendOpLog puts the new entry at index 0, ahead of the two from the fixture.
    ASSERT_EQ(3u, config->getOpLogCount());
    EXPECT_STREQ("ABCDEF", config->getOpLog(0)->getSN());
    EXPECT_STREQ("calibrate", config->getOpLog(0)->getOperation());
    EXPECT_STREQ("update_firmware", config->getOpLog(1)->getOperation());
    // With the log lists blanked on both sides, the stored text equals the fixture, so only the
    // log changed.
    EXPECT_EQ(bvtest::editJson(text, "operation_logs", "[]"), bvtest::editJson(stored, "operation_logs", "[]"));
    EXPECT_EQ(1u, filesInFolder());  // no temporary file left behind
}

TEST_F(ConfigManagerTest, RewriteKeepsModeOwnerAndLinks) {
    // A null text is refused before any file is touched.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, ConfigManager::writeFile(nullptr));

    // A new file.
    fs::create_directories(folder());
    ASSERT_EQ(COSAPI_OK, ConfigManager::writeFile("{\"a\": 1}"));
    struct stat st;
    ASSERT_EQ(0, ::stat(file().c_str(), &st));
    // A file made new gets mode 0644.
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ("{\"a\": 1}", readWhole(file()));

    // Mode and, when we may change it, owner of the old file.
    ASSERT_EQ(0, ::chmod(file().c_str(), 0640));
    // chown needs root, so the owner is set and checked only there; the ids are any two that
    // differ.
    const bool isRoot = ::geteuid() == 0;
    if (isRoot) {
        ASSERT_EQ(0, ::chown(file().c_str(), 4321, 4322));
    }
    ASSERT_EQ(COSAPI_OK, ConfigManager::writeFile("{}"));
    ASSERT_EQ(0, ::stat(file().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    if (isRoot) {
        EXPECT_EQ(4321u, st.st_uid);
        EXPECT_EQ(4322u, st.st_gid);
    }
    EXPECT_EQ("{}", readWhole(file()));

    // A link stays a link; its target gets the text.
    const std::string target = root.root() + "/real.json";
    fs::rename(file(), target);
    fs::create_symlink(target, file());
    // Writing through a link replaces the target's text and leaves the link a link, and the single
    // entry in the folder shows no temporary file beside it.
    ASSERT_EQ(COSAPI_OK, ConfigManager::writeFile("{\"b\": 2}"));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ("{\"b\": 2}", readWhole(target));
    EXPECT_EQ(1u, filesInFolder());
}

// Runs `body` in a child process with a private mount table (as root) and
// returns its exit status; -1 when mounts cannot be made here.
template <typename Body>
int inPrivateMounts(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(99);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 99) return -1;
    return WEXITSTATUS(status);
}

TEST_F(ConfigManagerTest, AFailedWriteLeavesTheOldFileWhole) {
    const std::string old = fixture("full.json");
    root.write(kConfigFile, old);
    const std::string dir = folder();

    // A read-only folder: no new file can be made beside the old one.
    if (::geteuid() != 0) {
        ASSERT_EQ(0, ::chmod(dir.c_str(), 0555));
        EXPECT_EQ(COSAPI_FILE_NOT_FOUND, ConfigManager::writeFile("{}"));
        ::chmod(dir.c_str(), 0755);
    } else {
        const int rv = inPrivateMounts([&] {
            if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                return 99;
            }
            return ConfigManager::writeFile("{}") == COSAPI_FILE_NOT_FOUND ? 0 : 1;
        });
        if (rv < 0) GTEST_SKIP() << "no private mounts here";
        EXPECT_EQ(0, rv);
    }
    EXPECT_EQ(old, readWhole(file()));
    EXPECT_EQ(1u, filesInFolder());
}

TEST_F(ConfigManagerTest, AFullDiskLeavesTheOldFileWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a small file system of its own";
    const std::string old = fixture("full.json");
    const std::string dir = folder();
    fs::create_directories(dir);
    const int rv = inPrivateMounts([&] {
        // A 64 KiB file system under the folder cannot take the 256 KiB text, so the write fails
        // for lack of space; codes 2 to 5 name the step that went wrong.
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return 99;
        FILE *f = std::fopen(file().c_str(), "w");
        if (!f || std::fwrite(old.data(), 1, old.size(), f) != old.size() || std::fclose(f) != 0) return 2;
        const std::string big(256 * 1024, ' ');
        if (ConfigManager::writeFile(("{" + big + "}").c_str()) != COSAPI_DATA_WRITE_ERROR) return 3;
        if (readWhole(file()) != old) return 4;
        size_t n = 0;
        for (const auto &e : fs::directory_iterator(dir)) (void)e, ++n;
        return n == 1 ? 0 : 5;
    });
    if (rv < 0) GTEST_SKIP() << "no private mounts here";
    EXPECT_EQ(0, rv);
}

// A store whose write fails answers the write's code and does not claim the
// text written; the file on disk stays as it was and a later store still
// writes the entry.
TEST_F(ConfigManagerTest, AFailedStoreIsReportedAndTheFileStaysAsItWas) {
    const std::string old = fixture("full.json");
    root.write(kConfigFile, old);
    DevConfigAll *config = nullptr;
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
    ASSERT_EQ(COSAPI_OK, config->appendOpLog("ABCDEF", "calibrate"));
    const std::string dir = folder();
    const std::string name = fs::path(file()).filename().string();

    // The folder is a regular file: no file can be made in it.
    const std::string moved = dir + ".moved";
    fs::rename(dir, moved);
    std::ofstream(dir) << "not a folder";
    bvtest::LogCapture::clear();
    EXPECT_EQ(COSAPI_FILE_NOT_FOUND, manager->storeConfig());
    EXPECT_FALSE(bvtest::LogCapture::contains("written config"));
    EXPECT_EQ("not a folder", readWhole(dir));
    EXPECT_EQ(old, readWhole(moved + "/" + name));
    // The folder is put back so the store can succeed later.
    fs::remove(dir);
    fs::rename(moved, dir);

    // The folder is read-only (a private read-only mount, as root): the old
    // file stays where it is, whole.
    if (::geteuid() == 0) {
        const int rv = inPrivateMounts([&] {
            if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                return 99;
            }
            bvtest::LogCapture::clear();
            if (manager->storeConfig() != COSAPI_FILE_NOT_FOUND) return 1;
            if (bvtest::LogCapture::contains("written config")) return 2;
            return readWhole(file()) == old ? 0 : 3;
        });
        // A negative result means no private mounts are possible here; the checks after this block
        // still run.
        if (rv >= 0) {
            EXPECT_EQ(0, rv);
        }
    }
    EXPECT_EQ(old, readWhole(file()));
    EXPECT_EQ(1u, filesInFolder());

    // The appended entry stayed in memory across the failed stores, so this store writes it.
    ASSERT_EQ(COSAPI_OK, manager->storeConfig());
    EXPECT_EQ(config->getJSON(), readWhole(file()));
}

TEST_F(ConfigManagerTest, TheShippedDefaultConfigurationParses) {
    // Loads the default configuration from the build's data folder through the same path as an
    // installed one.
    const std::string text = readWhole(std::string(BV_TEST_BINARY_DIR) + "/data/brintavel-k730r.json");
    ASSERT_FALSE(text.empty());
    root.write(kConfigFile, text);
    DevConfigAll *config = nullptr;
    ASSERT_EQ(COSAPI_OK, manager->getCurConfig(&config));
    EXPECT_EQ(DEV_CONFIG_HARDWARE_USB, config->getHardwareType());
    EXPECT_STREQ("brintavel-k730r", config->getDriverConfig()->getDeviceName());
    ASSERT_EQ(16u, config->getUSBIDTableCount());
    // The 16 entries hold one vendor id, with product ids running from 0x8050 to 0x805F.
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(BV_USB_VENDOR_ID, config->getUSBID(i)->getVID());
        EXPECT_EQ(0x8050 + i, config->getUSBID(i)->getPID());
    }
    ASSERT_EQ(1u, config->getSupportCOSTypeCount());
    EXPECT_EQ(198u, config->getSupportCOSType(0)->getCOSType());
    EXPECT_EQ(0u, config->getOpLogCount());
    EXPECT_FALSE(config->getBiosFingers()->isBiosFingerMode());
}

}  // namespace
