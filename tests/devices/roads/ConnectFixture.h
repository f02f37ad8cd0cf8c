// The module fixture with the driver configuration changed per test: keys of
// the configuration text replaced before it is loaded.
#pragma once

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ModuleFixture.h"

namespace roadstest {

// The configuration text with the value of each key replaced (a key missing
// from the text is added to the first "support_cos_types" entry). A value is
// JSON text: 1, "bld_3072", [200].
inline std::string editedConfig(std::string text, const std::vector<std::pair<std::string, std::string>> &edits) {
    for (const auto &edit : edits) {
        const std::regex value("\"" + edit.first + "\":\\s*(\\[[^\\]]*\\]|\"[^\"]*\"|-?[0-9]+)");
        if (std::regex_search(text, value)) {
            text = std::regex_replace(text, value, "\"" + edit.first + "\":\t" + edit.second,
                                      std::regex_constants::format_first_only);
        } else {
            const std::string anchor = "\"cos_type\":\t198,";
            const size_t at = text.find(anchor);
            EXPECT_NE(std::string::npos, at) << edit.first;
            if (at == std::string::npos) continue;
            text.insert(at + anchor.size(), "\n\t\t\t\"" + edit.first + "\":\t" + edit.second + ",");
        }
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
