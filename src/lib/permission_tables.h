#pragma once
// The packaged command permissions: which native and plug-in commands the program's windows may
// call. Built once with the packaged configuration; constant for the whole run. Pure data.

#include "host/permissions.h"

namespace tq {

// The program's own manifest, the plug-in manifests, the resolved grants (each allowed command
// granted to the windows "indicator" and "main", own pages only) and the opener's URL scope.
[[nodiscard]] host::PermissionTables build_permission_tables();

}  // namespace tq
