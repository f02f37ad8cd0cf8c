// The process-wide owner of the driver configuration: reads and parses the
// configuration file on first use and writes it back after the operation
// log has grown.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "devices/deviceConfig/DevConfigAll.h"

class ConfigManager {
public:
    static ConfigManager *getInstance();

    // The configuration file's path as the driver opens it and names it in
    // its log lines (under the test root while tests run).
    static std::string configFile();

    // *config = the current configuration, loaded first when none is.
    // COSAPI_ARGUMENTBAD for a null `config`, or the load's code (then
    // *config is untouched; a failed load is not remembered).
    uint32_t getCurConfig(DevConfigAll **config);

    // With `reload` set the current configuration is dropped first; without
    // it a loaded configuration is kept. Then loads the file: 0,
    // COSAPI_FILE_NOT_FOUND when it cannot be opened or read or is no regular
    // file (a FIFO at the path is refused, never waited on), or the parse's
    // code. A refusal logs one line that names the file and the reason; a
    // loaded text is logged as "readed config: ", bounded by
    // bvbio::settings::configLogLimit, after a line naming the byte where
    // ignored text after the JSON object begins, when there is such text.
    uint32_t loadConfig(unsigned char reload);

    // Writes the current configuration's JSON text to the file (atomically,
    // see writeFile) and logs it as "written config: ", bounded as a read
    // one. COSAPI_IN_DATA_INVALID when none is loaded.
    uint32_t storeConfig();

    // With a null `buffer` stores the file size plus 1 in *length. A shorter
    // *length is set to that size and gives COSAPI_BUFFER_TOO_SMALL.
    // Otherwise reads the file into `buffer` and ends it with a NUL.
    // COSAPI_FILE_NOT_FOUND, logged, when the file cannot be opened or read
    // or is no regular file.
    static uint32_t readFile(char *buffer, size_t *length);

    // Replaces the file's contents with `text`: the text goes to a new file
    // in the same folder, which is flushed to disk, given the old file's mode
    // and owner and renamed over it; then the folder is flushed. A failure at
    // any step leaves the old file whole. COSAPI_ARGUMENTBAD for a null text,
    // COSAPI_FILE_NOT_FOUND when the new file cannot be created,
    // COSAPI_DATA_WRITE_ERROR when writing, flushing or renaming fails.
    static uint32_t writeFile(const char *text);

private:
    ConfigManager() = default;
    ~ConfigManager() = default;
    ConfigManager(const ConfigManager &) = delete;
    ConfigManager &operator=(const ConfigManager &) = delete;

    uint32_t load();

    // Deletes the configuration and the manager at process exit.
    class _GarbageCollector {
    public:
        ~_GarbageCollector();
    };
    static _GarbageCollector s_garbageCollector;

    std::unique_ptr<DevConfigAll> m_curConfig;
};
