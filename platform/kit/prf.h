// Profile (settings file) operations of the kit: sectioned CR LF text in code page 437.
#pragma once

#include <cstdint>

void PrfDatei(const char* name);
const char* PrfDateiPfad();  // the full path in use, after the lookup
uint16_t PrfLeseZahl(const char* section, const char* key, uint16_t defaultValue);
int PrfLeseText(const char* section, const char* key, const char* defaultText, char* buffer,
                int size);
void PrfSchreibeZahl(const char* section, const char* key, int value);
void PrfSchreibeText(const char* section, const char* key, const char* text);
