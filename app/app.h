// The application body: start-up, main loop, shutdown, and the exit handler that puts the
// machine back as it was found and writes the settings.
#pragma once

// Program entry on Linux: command line, terminal, ports, AppRun, exit handler. Returns the
// exit code.
int AppMain(int argc, char** argv);

// Initialisation, store, menus, handlers, main loop, shutdown. 0 after "Ende", 1 after a
// start-up failure. Needs an installed machine and key source.
int AppRun();
void AppInit();
// The menu bar, its menus and hotkeys as the program has them (the hex mark set).
void AppSetUpMenus();
// Saves the screen and the cursor (and would pick the adapter's mode table).
void AppDetectDisplay();
// Restores mode, screen, cursor and the UARTs' line settings, writes the settings file.
// Runs once; later calls do nothing.
void AppExitHandler();
// Remembers the mode in force at start (entry step 5) and switches to the wanted one.
void AppSelectMode(int cols, int rows);
// Start-up failure output "on the console": the text at the cursor, as a DOS program's
// console write would show it over the screen. Also kept for stderr after the terminal closes.
void AppConsole(const char* text);
const char* AppConsoleLog();
// Back to the start state (tests).
void AppReset();
