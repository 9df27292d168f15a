// Utilities of the kit: names handed over at start-up, tables, waiting, the on-screen clock.
#pragma once

void UtlProgrammpfad(const char* path);
const char* UtlProgrammpfadLesen();
void UtlAnwendung(const char* name);  // at most 14 characters
const char* UtlAnwendungLesen();
void UtlTabellendatei(const char* name);
// A table from the table file, or nullptr (the built-in tables stay).
void* UtlTabelleLaden(const char* name);
void UtlFreigeben(int which);  // 0 text-mode table, 1 keyboard tables
void UtlWarten(int ticks);     // clock ticks of 1/18.2 s
void UtlUhr(int on);
