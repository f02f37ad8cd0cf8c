/*
 * Tests DevConfigAll, which turns one JSON device configuration into typed records: a USB ID
 * table, a driver config, supported PIDs, COS type entries, operation logs, UART settings and a
 * BIOS finger list. Most tests load a fixture file, change one key with editJson at a slash path
 * such as usb_id_table/1/vid, and then check one of two outcomes. Either parseJson returns
 * COSAPI_OK and the accessors show the values, or it returns COSAPI_IN_DATA_INVALID and
 * expectEmpty confirms that nothing was kept. Other tests cover how out-of-range numbers are cut,
 * text after the object, a cJSON allocation failure forced through hooks, and BIOS fingers bound
 * to a store file written under a TempRoot. The last tests cover appendOpLog, which must put the
 * new entry first in both the record list and the printed text.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "COSAPI/transport/COSReturnCode.h"
#include "devices/deviceConfig/BiosInfoImage.h"
#include "devices/deviceConfig/DevConfigAll.h"
#include "devices/deviceConfig/JsonEdit.h"
#include "support/LogCapture.h"
#include "devices/deviceConfig/TempRoot.h"
#include "support/LogCapture.h"

namespace {

using bvtest::editJson;
using bvtest::fixture;

// Checks the state that every failed parse must leave: not inited, empty text, zero counts and a
// null driver config. The what string is streamed into each failure so the failing row is named.
// getBiosFingers is dereferenced with no null check, so these tests need it to return an object
// even when nothing is loaded.
void expectEmpty(const DevConfigAll &c, const std::string &what) {
    EXPECT_FALSE(c.isInited()) << what;
    EXPECT_STREQ("", c.getJSON()) << what;
    EXPECT_EQ(0u, c.getUSBIDTableCount()) << what;
    EXPECT_EQ(nullptr, c.getDriverConfig()) << what;
    EXPECT_EQ(0u, c.getSupportPIDCount()) << what;
    EXPECT_EQ(0u, c.getSupportCOSTypeCount()) << what;
    EXPECT_EQ(0u, c.getOpLogCount()) << what;
    EXPECT_EQ(0u, c.getUartPathCount()) << what;
    EXPECT_FALSE(c.getBiosFingers()->isBiosFingerMode()) << what;
}

TEST(DevConfigAll, ParsesEveryKeyOfAFullFile) {
    const std::string text = fixture("full.json");
    DevConfigAll c;
    ASSERT_EQ(COSAPI_OK, c.parseJson(text.c_str()));
    EXPECT_TRUE(c.isInited());
    // The kept text must equal the input byte for byte, so a successful parse stores the caller's
    // text rather than a reprint of the tree.
    EXPECT_EQ(text, c.getJSON());

    EXPECT_EQ(DEV_CONFIG_HARDWARE_USB, c.getHardwareType());
    EXPECT_STREQ("usb", c.getHwTypeString());
    // IDs are JSON strings of hex digits: the fixture's first entry reads back as VID 0x1C7A and
    // PID 0x8050.
    ASSERT_EQ(2u, c.getUSBIDTableCount());
    EXPECT_EQ(0x1C7A, c.getUSBID(0)->getVID());
    EXPECT_EQ(0x8050, c.getUSBID(0)->getPID());
    EXPECT_STREQ("first module", c.getUSBID(0)->getDesc());
    EXPECT_EQ(0x1C7A, c.getUSBID(1)->getVID());  // lower-case digits
    EXPECT_EQ(0x805F, c.getUSBID(1)->getPID());

    const DevConfigDriverConfig *d = c.getDriverConfig();
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ("brintavel-k730r", d->getDeviceName());
    EXPECT_STREQ("Test Fingerprint Module", d->getFullName());
    // The six driver type fields are compared as one vector, so a mismatch prints all of them. The
    // fixture sets them to 0 through 5 in getter order.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}),
              (std::vector<int>{d->getBioType(), d->getStoType(), d->getEigType(), d->getVerType(), d->getIdType(),
                                d->getBusType()}));

    ASSERT_EQ(2u, c.getSupportPIDCount());
    EXPECT_EQ(0x8050u, c.getSupportPID(0));
    EXPECT_EQ(0x805Fu, c.getSupportPID(1));

    ASSERT_EQ(2u, c.getSupportCOSTypeCount());
    const DevConfigSupportCOSType *t = c.getSupportCOSType(0);
    EXPECT_EQ(198u, t->getCOSType());
    EXPECT_EQ(1, t->getSnBinding());
    EXPECT_EQ(10u, t->get_max_user_record_count());
    EXPECT_EQ(0u, t->get_max_total_record_count());
    // start_enroll_id is present in entry 0, so its valid flag is true. Entry 1 omits the key and
    // reads false.
    EXPECT_TRUE(t->get_start_enroll_id_valid());
    EXPECT_EQ(5u, t->get_start_enroll_id());
    EXPECT_EQ(0, t->get_sync_device_records());
    EXPECT_TRUE(t->get_update_firmware_valid());
    EXPECT_EQ((std::vector<uint32_t>{200, 185}), t->get_loader_cos_types());
    EXPECT_STREQ("bld_3072", t->get_update_fw_name());
    EXPECT_TRUE(t->get_download_firmware_valid());
    EXPECT_EQ((std::vector<uint32_t>{160}), t->get_raw_loader_cos_types());
    EXPECT_STREQ("melrin_6348", t->get_download_fw_name());
    EXPECT_EQ(1, t->get_record_is_vector());
    EXPECT_EQ(1, t->get_support_usb_selective_suspend());
    EXPECT_EQ(1, t->get_verify_before_enroll());
    EXPECT_EQ(1, t->get_support_led_control());

    // The second entry has only the required keys: the defaults.
    const DevConfigSupportCOSType *m = c.getSupportCOSType(1);
    // Only cos_type, sn_binding and the two record counts are required, so entry 1's total count
    // of 50 comes from the fixture. Absent optional keys give sync_device_records 1, false
    // firmware flags, empty lists and 0 for the four flag fields.
    EXPECT_EQ(205u, m->getCOSType());
    EXPECT_EQ(50u, m->get_max_total_record_count());
    EXPECT_FALSE(m->get_start_enroll_id_valid());
    EXPECT_EQ(1, m->get_sync_device_records());
    EXPECT_FALSE(m->get_update_firmware_valid());
    EXPECT_FALSE(m->get_download_firmware_valid());
    EXPECT_TRUE(m->get_loader_cos_types().empty());
    EXPECT_EQ(0, m->get_record_is_vector());
    EXPECT_EQ(0, m->get_support_usb_selective_suspend());
    EXPECT_EQ(0, m->get_verify_before_enroll());
    EXPECT_EQ(0, m->get_support_led_control());

    ASSERT_EQ(2u, c.getOpLogCount());
    // Operation log fields come back as the stored strings, in file order.
    EXPECT_STREQ("0000000000000000", c.getOpLog(0)->getSN());
    EXPECT_STREQ("update_firmware", c.getOpLog(0)->getOperation());
    EXPECT_STREQ("2024-01-02 03:04:05:006", c.getOpLog(0)->getTimeStamp());
    EXPECT_STREQ("calibrate", c.getOpLog(1)->getOperation());

    EXPECT_EQ(115200u, c.getUartBaudrate());
    ASSERT_EQ(2u, c.getUartPathCount());
    EXPECT_STREQ("/dev/ttyS1", c.getUartPath(0));
    EXPECT_STREQ("/dev/ttyUSB0", c.getUartPath(1));
    EXPECT_FALSE(c.getBiosFingers()->isBiosFingerMode());

    // Indexes past the count answer nothing.
    EXPECT_EQ(nullptr, c.getUSBID(2));
    // getSupportPID returns a value, not a pointer, so its past-the-end answer is 0 rather than
    // null.
    EXPECT_EQ(0u, c.getSupportPID(2));
    EXPECT_EQ(nullptr, c.getSupportCOSType(2));
    EXPECT_EQ(nullptr, c.getOpLog(2));
    EXPECT_EQ(nullptr, c.getUartPath(2));
}

// The VID string is read as hex byte pairs, with the first byte taken as the high byte. So "7A" is
// one byte and gives 0x7A00, and "ABCD12" is three bytes of which the first two give 0xABCD.
// "0001C7A0" is four bytes and gives 0x0001. An odd digit count, an empty string, five bytes,
// non-hex letters, a space or a 0x prefix fails the whole file.
TEST(DevConfigAll, HexadecimalIds) {
    const struct {
        const char *vid;
        bool ok;
        uint16_t value;
    } rows[] = {
        {"1C7A", true, 0x1C7A},     {"1c7a", true, 0x1C7A},  {"1c7A", true, 0x1C7A},
        {"7A", true, 0x7A00},       // one byte is the high byte
        {"ABCD12", true, 0xABCD},   // bytes past the second are ignored
        {"0001C7A0", true, 0x0001}, {"1C7", false, 0},       {"", false, 0},
        {"1C7A1C7A1C", false, 0},   // more than 4 bytes
        {"XY12", false, 0},         {"1C 7A", false, 0},     {"0x1C7A", false, 0},
    };
    const std::string base = fixture("full.json");
    for (const auto &r : rows) {
        // The digits are wrapped in quotes so the edit writes a JSON string. Only entry 1 is
        // changed, leaving entry 0 valid.
        const std::string text = editJson(base, "usb_id_table/1/vid", ("\"" + std::string(r.vid) + "\"").c_str());
        DevConfigAll c;
        const uint32_t rv = c.parseJson(text.c_str());
        if (r.ok) {
            ASSERT_EQ(COSAPI_OK, rv) << r.vid;
            EXPECT_EQ(r.value, c.getUSBID(1)->getVID()) << r.vid;
        } else {
            EXPECT_EQ(COSAPI_IN_DATA_INVALID, rv) << r.vid;
            expectEmpty(c, r.vid);
        }
    }
}

// Every key the records read: missing, or of another JSON type, fails the
// whole file and leaves nothing of a previous parse behind.
TEST(DevConfigAll, RejectsMissingAndMistypedKeys) {
    // Each row is one edit of full.json. The path names keys and array indexes separated by
    // slashes, and the value is raw JSON text inserted at that path.
    const struct {
        const char *path;
        const char *value;  // null: the key is removed
    } rows[] = {
        {"hw_type", nullptr},
        {"hw_type", "1"},
        {"usb_id_table", nullptr},
        {"usb_id_table", "{}"},
        {"usb_id_table/0", "5"},
        {"usb_id_table/0/vid", nullptr},
        {"usb_id_table/0/vid", "7290"},
        {"usb_id_table/0/pid", nullptr},
        {"usb_id_table/0/pid", "\"805\""},
        {"usb_id_table/0/description", nullptr},
        {"usb_id_table/0/description", "1"},
        {"driver_config", nullptr},
        {"driver_config", "[]"},
        {"driver_config/device_name", nullptr},
        {"driver_config/device_name", "[]"},
        {"driver_config/full_name", nullptr},
        {"driver_config/full_name", "null"},
        {"driver_config/biotype", nullptr},
        {"driver_config/biotype", "\"0\""},
        {"driver_config/stotype", nullptr},
        {"driver_config/stotype", "true"},
        {"driver_config/eigtype", "{}"},
        {"driver_config/vertype", nullptr},
        {"driver_config/idtype", "[1]"},
        {"driver_config/bustype", nullptr},
        {"support_pids", nullptr},
        {"support_pids", "32848"},
        {"support_pids/1", "\"805F\""},
        {"support_cos_types", nullptr},
        {"support_cos_types", "198"},
        {"support_cos_types/1", "[]"},
        {"support_cos_types/0/cos_type", nullptr},
        {"support_cos_types/0/cos_type", "\"198\""},
        {"support_cos_types/0/sn_binding", nullptr},
        {"support_cos_types/0/sn_binding", "false"},
        {"support_cos_types/0/max_user_record_count", nullptr},
        {"support_cos_types/0/max_user_record_count", "\"10\""},
        {"support_cos_types/0/max_total_record_count", nullptr},
        {"support_cos_types/0/max_total_record_count", "null"},
        {"support_cos_types/0/start_enroll_id", "\"5\""},
        {"support_cos_types/0/sync_device_records", "true"},
        {"support_cos_types/0/update_firmware_valid", "\"1\""},
        {"support_cos_types/0/loader_cos_types", nullptr},
        {"support_cos_types/0/loader_cos_types", "200"},
        {"support_cos_types/0/loader_cos_types", "[200, \"185\"]"},
        {"support_cos_types/0/update_fw_name", nullptr},
        {"support_cos_types/0/update_fw_name", "3072"},
        {"support_cos_types/0/download_firmware_valid", "[]"},
        {"support_cos_types/0/raw_loader_cos_types", nullptr},
        {"support_cos_types/0/raw_loader_cos_types", "[null]"},
        {"support_cos_types/0/download_fw_name", nullptr},
        {"support_cos_types/0/record_is_vector", "\"1\""},
        {"support_cos_types/0/support_usb_selective_suspend", "{}"},
        {"support_cos_types/0/verify_before_enroll", "null"},
        {"support_cos_types/0/support_led_control", "true"},
        {"operation_logs", nullptr},
        {"operation_logs", "\"\""},
        {"operation_logs/1", "\"calibrate\""},
        {"operation_logs/0/device_sn", nullptr},
        {"operation_logs/0/device_sn", "0"},
        {"operation_logs/0/operation", nullptr},
        {"operation_logs/0/operation", "[]"},
        {"operation_logs/0/timestamp", nullptr},
        {"operation_logs/0/timestamp", "20240102"},
        {"uart_baudrate", nullptr},
        {"uart_baudrate", "\"115200\""},
        {"uart_paths", nullptr},
        {"uart_paths", "\"/dev/ttyS1\""},
        {"uart_paths/0", "1"},
    };
    const std::string base = fixture("full.json");
    for (const auto &r : rows) {
        const std::string what = std::string(r.path) + " = " + (r.value ? r.value : "(removed)");
        DevConfigAll c;
        // The object is filled by a good parse first. The refused second parse must then clear it,
        // which shows that no value from the earlier load survives a failure.
        ASSERT_EQ(COSAPI_OK, c.parseJson(base.c_str()));
        // editJson with a null value removes the key instead of replacing it.
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, c.parseJson(editJson(base, r.path, r.value).c_str())) << what;
        expectEmpty(c, what);
    }
}

TEST(DevConfigAll, KeepsTheLowBitsOfOutOfRangeNumbers) {
    using Check = std::function<void(const DevConfigAll &)>;
    // Narrow fields keep only their low 8 bits. Biotype 300 gives 300 − 256 = 44, bustype −1 gives
    // 255, and LED control 256 gives 0. sn_binding 257 gives 1 and sync_device_records 512 gives
    // 0. Wider fields wrap in their own width: −1 as the user record count gives UINT64_MAX, and
    // −2 as cos_type gives 0xFFFFFFFE. The firmware flags instead test for non-zero, so 256 still
    // sets them.
    const struct {
        const char *path;
        const char *value;
        Check check;
    } rows[] = {
        {"driver_config/biotype", "300", [](const DevConfigAll &c) { EXPECT_EQ(44, c.getDriverConfig()->getBioType()); }},
        {"driver_config/bustype", "-1", [](const DevConfigAll &c) { EXPECT_EQ(255, c.getDriverConfig()->getBusType()); }},
        {"support_cos_types/0/support_led_control", "256",
         [](const DevConfigAll &c) { EXPECT_EQ(0, c.getSupportCOSType(0)->get_support_led_control()); }},
        {"support_cos_types/0/sn_binding", "257",
         [](const DevConfigAll &c) { EXPECT_EQ(1, c.getSupportCOSType(0)->getSnBinding()); }},
        {"support_cos_types/0/sync_device_records", "512",
         [](const DevConfigAll &c) { EXPECT_EQ(0, c.getSupportCOSType(0)->get_sync_device_records()); }},
        // The firmware flags are set by any non-zero number.
        {"support_cos_types/0/update_firmware_valid", "256",
         [](const DevConfigAll &c) { EXPECT_TRUE(c.getSupportCOSType(0)->get_update_firmware_valid()); }},
        {"support_cos_types/0/max_user_record_count", "-1",
         [](const DevConfigAll &c) { EXPECT_EQ(UINT64_MAX, c.getSupportCOSType(0)->get_max_user_record_count()); }},
        {"support_cos_types/0/start_enroll_id", "0",
         [](const DevConfigAll &c) { EXPECT_TRUE(c.getSupportCOSType(0)->get_start_enroll_id_valid()); }},
        // The rule is on the whole number a value cuts to: -0.5 is 0.
        {"support_cos_types/0/start_enroll_id", "-0.5",
         [](const DevConfigAll &c) {
             // −0.5 cuts to 0, which passes the non-negative rule, so the ID is valid and equal to
             // 0.
             EXPECT_TRUE(c.getSupportCOSType(0)->get_start_enroll_id_valid());
             EXPECT_EQ(0u, c.getSupportCOSType(0)->get_start_enroll_id());
         }},
        {"support_cos_types/0/start_enroll_id", "4294967296",
         [](const DevConfigAll &c) { EXPECT_EQ(uint64_t(INT_MAX), c.getSupportCOSType(0)->get_start_enroll_id()); }},
        // A number is taken as its integer value, which saturates at the int range.
        {"support_cos_types/0/max_total_record_count", "1e12",
         [](const DevConfigAll &c) { EXPECT_EQ(uint64_t(INT_MAX), c.getSupportCOSType(0)->get_max_total_record_count()); }},
        {"support_cos_types/0/cos_type", "198.9", [](const DevConfigAll &c) { EXPECT_EQ(198u, c.getSupportCOSType(0)->getCOSType()); }},
        {"support_cos_types/0/cos_type", "-2",
         [](const DevConfigAll &c) { EXPECT_EQ(0xFFFFFFFEu, c.getSupportCOSType(0)->getCOSType()); }},
        {"support_pids/0", "-1", [](const DevConfigAll &c) { EXPECT_EQ(0xFFFFFFFFu, c.getSupportPID(0)); }},
        {"uart_baudrate", "-9600", [](const DevConfigAll &c) { EXPECT_EQ(uint32_t(-9600), c.getUartBaudrate()); }},
        {"support_cos_types/0/loader_cos_types", "[4294967296, -1]",
         [](const DevConfigAll &c) {
             // List elements follow the single-value rules. 4294967296 saturates at INT_MAX, while
             // −1 wraps to 0xFFFFFFFF.
             EXPECT_EQ((std::vector<uint32_t>{uint32_t(INT_MAX), 0xFFFFFFFFu}), c.getSupportCOSType(0)->get_loader_cos_types());
         }},
    };
    const std::string base = fixture("full.json");
    for (const auto &r : rows) {
        DevConfigAll c;
        // The row is streamed into the assertion itself because SCOPED_TRACE only starts on the
        // next line. The trace then labels failures raised inside the check lambda.
        ASSERT_EQ(COSAPI_OK, c.parseJson(editJson(base, r.path, r.value).c_str())) << r.path << " = " << r.value;
        SCOPED_TRACE(std::string(r.path) + " = " + r.value);
        r.check(c);
    }
}

// A module index is never negative: a negative first index is a malformed
// file, refused while it is read with a line that names the key and the
// value as the parser read it, printed again (not the whole number it cuts to).
TEST(DevConfigAll, ANegativeStartEnrollIdIsRefused) {
    // The shown column is the value as the log prints it back. −2.5 keeps its fraction, and −1e12
    // is written out in full as −1000000000000 rather than as its cut whole number.
    const struct {
        const char *value;
        const char *shown;
    } rows[] = {{"-1", "-1"}, {"-2.5", "-2.5"}, {"-1e12", "-1000000000000"}};
    const std::string base = fixture("full.json");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        // The capture is cleared for each row, so contains only sees lines from this row's parse.
        bvtest::LogCapture::clear();
        DevConfigAll c;
        EXPECT_EQ(COSAPI_IN_DATA_INVALID,
                  c.parseJson(editJson(base, "support_cos_types/0/start_enroll_id", r.value).c_str()));
        expectEmpty(c, r.value);
        EXPECT_TRUE(bvtest::LogCapture::contains(std::string("start_enroll_id ") + r.shown +
                                                 " is negative, the configuration is refused"));
        // refusal() keeps a structured reason. line("F") formats it with F after "configuration"
        // and names the key in dotted form with a bracketed index,
        // support_cos_types[0].start_enroll_id, unlike the slash paths used for editing.
        EXPECT_EQ(std::string("configuration F: key \"support_cos_types[0].start_enroll_id\" is ") + r.shown +
                      ", a number of 0 or more was expected",
                  c.refusal().line("F"));
    }
}

// hw_type matching is case-sensitive: only "usb" and "uart" are recognised. Any other string,
// including "USB" and the empty string, still parses OK but reports DEV_CONFIG_HARDWARE_INVALID
// and the name "invalid".
TEST(DevConfigAll, HardwareTypeAndOptionalFirmwareRoads) {
    const std::string base = fixture("full.json");
    const struct {
        const char *hwType;
        _devConfigHardwareType type;
        const char *name;
    } types[] = {{"usb", DEV_CONFIG_HARDWARE_USB, "usb"},
                 {"uart", DEV_CONFIG_HARDWARE_UART, "uart"},
                 {"USB", DEV_CONFIG_HARDWARE_INVALID, "invalid"},
                 {"", DEV_CONFIG_HARDWARE_INVALID, "invalid"}};
    for (const auto &t : types) {
        DevConfigAll c;
        ASSERT_EQ(COSAPI_OK, c.parseJson(editJson(base, "hw_type", ("\"" + std::string(t.hwType) + "\"").c_str()).c_str()));
        EXPECT_EQ(t.type, c.getHardwareType()) << t.hwType;
        EXPECT_STREQ(t.name, c.getHwTypeString()) << t.hwType;
    }

    // A disabled road needs neither its list nor its name, and ignores them when present.
    std::string text = base;
    // All six firmware keys are removed from entry 0. The file still parses, and both firmware
    // flags read false.
    for (const char *key : {"update_firmware_valid", "loader_cos_types", "update_fw_name", "download_firmware_valid",
                            "raw_loader_cos_types", "download_fw_name"}) {
        text = editJson(text, std::string("support_cos_types/0/") + key, nullptr);
    }
    DevConfigAll c;
    ASSERT_EQ(COSAPI_OK, c.parseJson(text.c_str()));
    EXPECT_FALSE(c.getSupportCOSType(0)->get_update_firmware_valid());
    EXPECT_FALSE(c.getSupportCOSType(0)->get_download_firmware_valid());
    // With update_firmware_valid at 0, loader_cos_types may even be a string, so the list is only
    // checked when its flag is set. It is left empty.
    text = editJson(editJson(base, "support_cos_types/0/update_firmware_valid", "0"),
                    "support_cos_types/0/loader_cos_types", "\"ignored\"");
    // The same object is reused: each successful parse replaces the previous values.
    ASSERT_EQ(COSAPI_OK, c.parseJson(text.c_str()));
    EXPECT_TRUE(c.getSupportCOSType(0)->get_loader_cos_types().empty());

    // The minimal file: every list empty.
    ASSERT_EQ(COSAPI_OK, c.parseJson(fixture("minimal.json").c_str()));
    EXPECT_EQ(DEV_CONFIG_HARDWARE_UART, c.getHardwareType());
    EXPECT_EQ(0u, c.getUSBIDTableCount());
    EXPECT_EQ(0u, c.getSupportCOSTypeCount());
    EXPECT_EQ(9600u, c.getUartBaudrate());
}

TEST(DevConfigAll, RejectsTextThatIsNoConfiguration) {
    DevConfigAll c;
    // A null pointer is an argument error, kept apart from text that is present but is not a valid
    // configuration.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, c.parseJson(nullptr));
    // Empty or blank text, an unclosed brace, a JSON array, a string or null are all refused as
    // data, and so is an empty object, because the required keys are missing.
    for (const char *text : {"", "   ", "{", "[]", "\"usb\"", "null", "{}"}) {
        EXPECT_EQ(COSAPI_IN_DATA_INVALID, c.parseJson(text)) << text;
        expectEmpty(c, text);
    }
    // parseJson logs its entry, and on leaving logs the same failure code that the loop above
    // expects for "{}".
    bvtest::LogCapture::clear();
    c.parseJson("{}");
    EXPECT_TRUE(bvtest::LogCapture::contains("enter function parseJson"));
    EXPECT_TRUE(bvtest::LogCapture::contains("leave function parseJson, return code 0x8000000e"));

    // Every record follows the same frame.
    JsonObject base;
    // The JsonObject base has no parser of its own, so its parseJson reports that parsing is not
    // supported and keeps no text.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, base.parseJson("{}"));
    EXPECT_STREQ("", base.getJSON());
    DevConfigUSBID id;
    EXPECT_EQ(COSAPI_ARGUMENTBAD, id.parseJson(nullptr));
    ASSERT_EQ(COSAPI_OK, id.parseJson(R"({"vid": "1234", "pid": "8050", "description": "d"})"));
    // A DevConfigUSBID that fails after a good parse resets its VID, description and text, the
    // same frame DevConfigAll follows.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, id.parseJson(R"({"vid": "1234", "pid": "8050"})"));
    EXPECT_EQ(0, id.getVID());
    EXPECT_STREQ("", id.getDesc());
    EXPECT_STREQ("", id.getJSON());
}

// Each record of a list is printed back to text before it parses it. A print
// that fails (cJSON finds no memory for its 256-byte buffer) refuses the file
// as invalid data and leaves nothing of it behind.
TEST(DevConfigAll, AFailedPrintOfARecordRefusesTheFile) {
    // The destructor resets cJSON to its default allocators even if an assertion returns early, so
    // the failing hook cannot leak into later tests.
    struct RestoreHooks {
        ~RestoreHooks() { cJSON_InitHooks(nullptr); }
    } restore;
    // The hook refuses only 256-byte requests and passes all other sizes to malloc, so parsing
    // itself still works and only the record print fails.
    cJSON_Hooks hooks = {[](size_t size) -> void * { return size == 256 ? nullptr : std::malloc(size); }, std::free};
    cJSON_InitHooks(&hooks);
    const std::string text = fixture("full.json");
    DevConfigAll c;
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, c.parseJson(text.c_str()));
    expectEmpty(c, "failed print");

    // The hooks are reset before the second parse. Its success shows that the refusal came from
    // the failed allocation and not from the text.
    cJSON_InitHooks(nullptr);
    EXPECT_EQ(COSAPI_OK, c.parseJson(text.c_str()));
}

// Text after the object is read past: the first object's values load, the
// BIOS-finger list among them, and the whole text is kept.
TEST(DevConfigAll, TextAfterTheObjectIsIgnored) {
    // The store file is written under the temporary root so the BIOS finger list has users to bind
    // to.
    bvtest::TempRoot root;
    root.write(bvbio::paths::kBiosInfoFile, bvtest::biosInfoImage({{"alice", 3, 0}, {"root", 2, 0}}));
    const std::string good = fixture("bios_fingers.json");
    // The appended text is a comment line followed by a second object. The explicit length lets
    // parseJson see past the first object.
    const std::string text = good + "\n// the lab's copy\n{\"hw_type\": 1}";
    DevConfigAll c;
    ASSERT_EQ(COSAPI_OK, c.parseJson(text.c_str(), text.size()));
    EXPECT_EQ(text, c.getJSON());
    // good.size() + 1 points just after the added newline, so whitespace straight after the object
    // is not counted as ignored text.
    EXPECT_EQ(good.size() + 1, c.ignoredFrom());
    EXPECT_TRUE(c.getBiosFingers()->isBiosFingerMode());
    std::vector<int> fingers;
    for (const auto &u : c.getBiosFingers()->getUserDetails()) fingers.push_back(u.finger_id);
    // Finger 258 keeps its own ID in the result, even though its store lookup uses a different
    // number.
    EXPECT_EQ((std::vector<int>{3, 258}), fingers);

    // A NUL inside the object cuts it short there.
    std::string cut = good;
    // Overwriting the first quote of "driver_config" with NUL ends the text there, even though the
    // length passed is larger. The object is left unclosed and is refused.
    cut[good.find("\"driver_config\"")] = '\0';
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, c.parseJson(cut.c_str(), cut.size()));
    expectEmpty(c, "NUL inside");
    // After a failure, ignoredFrom reports npos, so no offset from the earlier parse remains.
    EXPECT_EQ(std::string::npos, c.ignoredFrom());

    // Text with nothing after the object also reports npos.
    ASSERT_EQ(COSAPI_OK, c.parseJson(good.c_str()));
    EXPECT_EQ(std::string::npos, c.ignoredFrom());
}

// Each test gets its own TempRoot member, so a store file written in one test does not reach the
// next.
class DevConfigBIOS : public ::testing::Test {
protected:
    bvtest::TempRoot root;
};

// The fixture lists fingers 3, 258 and 42, and the store holds entries for 3, 2 and 9. A finger
// with no store entry is dropped. 258 is looked up as 258 − 256 = 2, its low byte.
TEST_F(DevConfigBIOS, FingersAreBoundToTheUsersOfTheFirmwareStore) {
    root.write(bvbio::paths::kBiosInfoFile,
               bvtest::biosInfoImage({{"alice", 3, 0}, {"root", 2, 0}, {"bob", 9, 0}}));
    DevConfigAll c;
    ASSERT_EQ(COSAPI_OK, c.parseJson(fixture("bios_fingers.json").c_str()));
    const DevConfigBIOSFinger *b = c.getBiosFingers();
    EXPECT_TRUE(b->isBiosFingerMode());
    // Finger 42 is not in the store and is left out; 258 is looked up as 2.
    ASSERT_EQ(2u, b->getUserDetails().size());
    const auto &first = b->getUserDetails()[0];
    EXPECT_EQ(3, first.finger_id);
    // user_type comes from the list's string through userTypeCode, while user_name and sn come
    // from the store entry.
    EXPECT_EQ(2, first.user_type);  // "secadm"
    EXPECT_EQ("alice", first.user_name);
    EXPECT_EQ(16u, first.sn.size());
    const auto &second = b->getUserDetails()[1];
    EXPECT_EQ(258, second.finger_id);
    EXPECT_EQ(1, second.user_type);  // "root"
    EXPECT_EQ("root", second.user_name);
}

// BIOS finger mode is on only when bios_fingers is an array whose every element is valid. An empty
// array turns the mode on with no fingers. A missing key or an object turns it off. One bad
// element, such as a number, a quoted finger_id or a missing user_type, drops the whole list and
// turns the mode off.
TEST_F(DevConfigBIOS, TheModeFollowsTheList) {
    root.write(bvbio::paths::kBiosInfoFile, bvtest::biosInfoImage({{"alice", 3, 0}}));
    const std::string base = fixture("bios_fingers.json");
    const struct {
        const char *value;  // "bios_fingers"; null removes it
        bool mode;
        size_t fingers;
    } rows[] = {
        {nullptr, false, 0},
        {"[]", true, 0},
        {"{}", false, 0},
        {"[{\"finger_id\": 3, \"user_type\": \"common\"}]", true, 1},
        {"[{\"finger_id\": 3, \"user_type\": \"common\"}, 7]", false, 0},
        {"[{\"finger_id\": \"3\", \"user_type\": \"common\"}]", false, 0},
        {"[{\"finger_id\": 3}]", false, 0},
    };
    for (const auto &r : rows) {
        DevConfigAll c;
        // A bad list never fails the file.
        ASSERT_EQ(COSAPI_OK, c.parseJson(editJson(base, "bios_fingers", r.value).c_str())) << (r.value ? r.value : "-");
        EXPECT_EQ(r.mode, c.getBiosFingers()->isBiosFingerMode()) << (r.value ? r.value : "-");
        EXPECT_EQ(r.fingers, c.getBiosFingers()->getUserDetails().size()) << (r.value ? r.value : "-");
    }
    const struct {
        const char *type;
        int code;
    } types[] = {{"root", 1}, {"secadm", 2}, {"auditadm", 3}, {"common", 4}, {"Root", 0}, {"", 0}};
    // The mapping is case-sensitive, and unknown names, including the empty string, give 0.
    for (const auto &t : types) EXPECT_EQ(t.code, DevConfigBIOSFinger::userTypeCode(t.type)) << t.type;
}

TEST(DevConfigOpLogAppend, PutsTheNewEntryFirstInTheListAndInTheText) {
    DevConfigAll c;
    // Appending before any successful parse is refused as invalid data, because there is no tree
    // to add to.
    EXPECT_EQ(COSAPI_IN_DATA_INVALID, c.appendOpLog("0000000000000000", "update_firmware"));
    const std::string base = fixture("full.json");
    ASSERT_EQ(COSAPI_OK, c.parseJson(base.c_str()));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, c.appendOpLog(nullptr, "x"));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, c.appendOpLog("x", nullptr));
    // Rejected appends leave the kept text exactly as parsed.
    EXPECT_EQ(base, c.getJSON());

    ASSERT_EQ(COSAPI_OK, c.appendOpLog(DevConfigAll::kNoDeviceSn, "download_firmware"));
    ASSERT_EQ(3u, c.getOpLogCount());
    EXPECT_STREQ("download_firmware", c.getOpLog(0)->getOperation());
    EXPECT_STREQ("update_firmware", c.getOpLog(1)->getOperation());
    // The timestamp is taken when the entry is appended, so only its shape is checked:
    // milliseconds follow the seconds after a colon.
    EXPECT_TRUE(std::regex_match(c.getOpLog(0)->getTimeStamp(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})")))
        << c.getOpLog(0)->getTimeStamp();

    // The new text holds the same settings and the entry in front.
    const std::string printed = c.getJSON();
    DevConfigAll again;
    // Parsing the printed text again must give the same three entries in the same order, so the
    // new text is a valid configuration on its own.
    ASSERT_EQ(COSAPI_OK, again.parseJson(printed.c_str()));
    ASSERT_EQ(3u, again.getOpLogCount());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(c.getOpLog(i)->getSN(), again.getOpLog(i)->getSN());
        EXPECT_STREQ(c.getOpLog(i)->getOperation(), again.getOpLog(i)->getOperation());
        EXPECT_STREQ(c.getOpLog(i)->getTimeStamp(), again.getOpLog(i)->getTimeStamp());
    }
    // Apart from the log, the tree is unchanged.
    EXPECT_EQ(editJson(base, "operation_logs", "[]"), editJson(printed, "operation_logs", "[]"));
}

// Quotes, backslashes, a newline, a tab and embedded JSON text must be escaped when the tree is
// printed. A 10000-character operation checks that the value is not cut to a fixed buffer size.
TEST(DevConfigOpLogAppend, EntriesNeedingEscapesOrLongerThanAnyBufferRoundTrip) {
    DevConfigAll c;
    ASSERT_EQ(COSAPI_OK, c.parseJson(fixture("minimal.json").c_str()));
    const std::string quoted = "a\"b\\c\nd\t{\"x\": 1}";
    const std::string longOp(10000, 'o');
    ASSERT_EQ(COSAPI_OK, c.appendOpLog(quoted.c_str(), "calibrate"));
    ASSERT_EQ(COSAPI_OK, c.appendOpLog("0000000000000000", longOp.c_str()));

    DevConfigAll again;
    ASSERT_EQ(COSAPI_OK, again.parseJson(c.getJSON()));
    ASSERT_EQ(2u, again.getOpLogCount());
    // The later append is at index 0, so the long operation comes first and the quoted serial
    // second.
    EXPECT_EQ(longOp, again.getOpLog(0)->getOperation());
    EXPECT_EQ(quoted, again.getOpLog(1)->getSN());
    EXPECT_STREQ("calibrate", again.getOpLog(1)->getOperation());
    // Nothing the caller passes adds keys to the tree.
    EXPECT_EQ(0u, again.getUSBIDTableCount());
}

TEST(DevConfigAll, TimeStringFormat) {
    // getTimeString is static and needs no parsed object. The pattern also limits the month to 01
    // through 12.
    const std::string t = DevConfigAll::getTimeString();
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(\d{4}-(0[1-9]|1[0-2])-\d{2} \d{2}:\d{2}:\d{2}:\d{3})"))) << t;
}

}  // namespace
