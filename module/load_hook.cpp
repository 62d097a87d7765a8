/*
 * Passes the platform's load hook on to the script side.
 */
#include "module/platform.h"
#include "script/script_host.h"

void onModuleLoad() { loadModuleName(); }
