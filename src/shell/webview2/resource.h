#pragma once

// Resource identifiers of the window module, shared by shell.rc and the code.
#define TERVOLD_SHELL_ICON 1
