// The device-management tests' scripted module, built into this program too.
#include "../../../devmgmt/ScriptedModule.cpp"
