// The module fixture with the driver configuration changed per test: keys of
// the configuration text replaced before it is loaded.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ModuleFixture.h"
#include "devices/deviceConfig/JsonEdit.h"

namespace roadstest {

// The configuration text with the value of each key replaced or added: a
// top-level key, or else a key of the first "support_cos_types" entry. A
// value is JSON text: 1, "bld_3072", [200].
inline std::string editedConfig(std::string text, const std::vector<std::pair<std::string, std::string>> &edits) {
    static const std::set<std::string> topLevel = {"hw_type", "uart_paths", "uart_baudrate", "support_pids",
                                                   "operation_logs"};
    for (const auto &edit : edits) {
        const std::string path = topLevel.count(edit.first) ? edit.first : "support_cos_types/0/" + edit.first;
        text = bvtest::editJson(text, path, edit.second.c_str());
    }
    return text;
}

class ConnectTest : public ModuleTest {
protected:
    // Writes the default configuration with `edits` and loads it.
    void configure(const std::vector<std::pair<std::string, std::string>> &edits) {
        const std::string base = bvtest::readWhole(std::string(BV_TEST_BINARY_DIR) + "/data/brintavel-k730r.json");
        root.write(bvbio::paths::kConfigFile, editedConfig(base, edits));
        ASSERT_EQ(COSAPI_OK, ConfigManager::getInstance()->loadConfig(1));
    }

    // Plugs a module of the configured ids; `tweak` may change its configuration.
    template <typename Tweak>
    void plug(Tweak tweak) {
        std::string error;
        bvemu::ModuleConfig config;
        config.name = "connect";
        config.vendorId = BV_USB_VENDOR_ID;
        config.productId = 0x8050;
        tweak(config);
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
    }
    void plug() {
        plug([](bvemu::ModuleConfig &) {});
    }

    // The first admitted element.
    _COSAPI_ENUM_ELEMENT firstElement() {
        std::vector<_COSAPI_ENUM_ELEMENT> elements(FingerDevice::kEnumCapacity);
        size_t count = elements.size();
        EXPECT_EQ(COSAPI_OK, FingerDevice::enumDevice(elements.data(), &count));
        EXPECT_LE(1u, count);
        return count ? elements[0] : _COSAPI_ENUM_ELEMENT{};
    }

    // The operation-log entries of the loaded configuration, as operation names.
    static std::vector<std::string> operations() {
        std::vector<std::string> out;
        DevConfigAll *config = nullptr;
        if (ConfigManager::getInstance()->getCurConfig(&config) != COSAPI_OK) return out;
        for (size_t i = 0; i < config->getOpLogCount(); ++i) out.push_back(config->getOpLog(i)->getOperation());
        return out;
    }
};

}  // namespace roadstest
