#pragma once

#include <QString>

// Names as the system has them: file names are bytes, and a name given on the
// command line is the name written, byte for byte, even when it is not valid
// in the terminal's encoding.
namespace qpcli {

// Makes the locale's UTF-8 conversion lossless: a byte that is not part of
// valid UTF-8 becomes U+DC80..U+DCFF (as Python's "surrogateescape" does)
// and back, so QFile::encodeName(QString::fromLocal8Bit(b)) == b. Does
// nothing where the locale's encoding is not UTF-8 (or ASCII).
void installLosslessLocaleCodec();

// `text` fit for one line of a terminal: control characters (ESC, NUL, a
// newline...) and bytes that were not valid UTF-8 are shown as \xNN (\n and
// \r as such; a tab is kept), so no name can move the cursor, colour the screen or
// forge a line.
QString escapedForDisplay(const QString& text);

} // namespace qpcli
