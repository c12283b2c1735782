#pragma once

// Application-wide settings shared by the client and its UI tests: display name,
// locale of the toolkit's own texts, widget style, bundled fonts. Call after the
// QApplication exists.
void setupApplication();
