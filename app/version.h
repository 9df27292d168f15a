#pragma once

// The program's version, as --version prints it.
const char* AppVersion();
