// Drives the driver plug-in the way the framework does: the .so is loaded
// with dlopen and reached only through the record ops_configure fills.
//
// The program runs in a mount namespace of its own (set up before main):
// a scratch folder is bound over /etc/biometric-auth, where the driver finds
// its configuration, and libbiometric's feature store opens a scratch sqlite
// database through the bio_sto_connect_db() this program defines. The syslog
// lines of the plug-in are collected by the syslog() this program exports.
#pragma once

#include <biometric_common.h>
#include <biometric_storage.h>

#include <memory>
#include <string>
#include <vector>

namespace plugintest {

// True once the namespace, the bind mount and the scratch database are in
// place; otherwise why not.
bool ready(std::string *why);

// The scratch folder bound over /etc/biometric-auth, and the driver's
// configuration file as the process sees it.
std::string configFolder();
std::string configFile();
// The configuration file as the driver names it in its log lines.
std::string loggedConfigFile();
// The default configuration of the build.
std::string defaultConfig();
// Replaces the driver's configuration file.
void writeConfig(const std::string &text);

// The plug-in's ops_configure. `fresh`: a private copy of the .so, loaded
// anew, so that it reads the configuration file now on disk (each copy has
// its own configuration and device manager). Otherwise the one shared copy.
using ConfigureFn = int (*)(bio_dev *, GKeyFile *);
ConfigureFn configureEntry(bool fresh = false);

// The framework's configuration with the driver enabled.
GKeyFile *frameworkConfig();

// A zeroed record that ops_free releases and frees on destruction.
struct RecordDeleter {
    void operator()(bio_dev *dev) const;
};
using Record = std::unique_ptr<bio_dev, RecordDeleter>;
Record newRecord();

// Syslog lines of the plug-in ("file:line:function: message").
void clearLog();
std::vector<std::string> logLines();
size_t countLog(const std::string &text);

// The scratch feature database.
sqlite3 *openDatabase();
// Starts the scratch database afresh (the next connection creates it).
void resetDatabase();
// While set, the feature store opens the database read-only: reads work,
// every write fails.
void setDatabaseReadOnly(bool on);

}  // namespace plugintest
