#pragma once

#include <QString>

// Loads the bundled fonts (Noto Sans regular and bold, Material Icons) once.
// Needs a QGuiApplication. Returns false when a font could not be loaded.
bool loadAppFonts();

// Family names of the bundled fonts.
QString textFontFamily();
QString iconFontFamily();
