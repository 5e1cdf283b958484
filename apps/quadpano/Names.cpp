/*
 * Provides a locale codec that decodes UTF-8 file names without losing bytes, and a way to show
 * such names. Bytes that are not valid UTF-8 decode to lone surrogates U+DC80..U+DCFF, and
 * encoding turns those back into the same bytes, so a name read from the system and passed back
 * names the same file. installLosslessLocaleCodec sets the codec only when the locale codec is
 * already UTF-8 or US-ASCII. escapedForDisplay renders escaped bytes and control characters as
 * visible escapes.
 */
#include "Names.h"

#include <QByteArray>
#include <QTextCodec>

namespace qpcli {
namespace {

constexpr ushort kEscapeBase = 0xDC00; // U+DC80..U+DCFF: the bytes 0x80..0xFF

// UTF-8 with undecodable bytes kept as lone low surrogates.
class LosslessUtf8 : public QTextCodec {
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8 (lossless names)"); }
    int mibEnum() const override { return -106; }

protected:
    QString convertToUnicode(const char* in, int length, ConverterState*) const override
    {
        QString out;
        out.reserve(length);
        const auto* s = reinterpret_cast<const unsigned char*>(in);
        int i = 0;
        while (i < length) {
            const unsigned char c = s[i];
            if (c < 0x80) {
                out += QChar(c);
                ++i;
                continue;
            }
            int extra = 0;
            uint code = 0;
            uint least = 0;
            // Lead bytes C2..DF, E0..EF and F0..F4 start two-, three- and four-byte forms. C0, C1,
            // F5..FF and stray continuation bytes leave extra at 0 and are escaped. For C3 A9,
            // code becomes (0x03 << 6) | 0x29 = 0xE9.
            if (c >= 0xC2 && c <= 0xDF) {
                extra = 1, code = c & 0x1F, least = 0x80;
            } else if (c >= 0xE0 && c <= 0xEF) {
                extra = 2, code = c & 0x0F, least = 0x800;
            } else if (c >= 0xF0 && c <= 0xF4) {
                extra = 3, code = c & 0x07, least = 0x10000;
            }
            bool valid = extra > 0;
            for (int k = 1; valid && k <= extra; ++k) {
                // A missing or wrong continuation byte invalidates the sequence, but only the lead
                // byte is escaped; the next byte is then judged on its own.
                if (i + k >= length || (s[i + k] & 0xC0) != 0x80)
                    valid = false;
                else
                    code = (code << 6) | (s[i + k] & 0x3F);
            }
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
            if (valid && (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
                valid = false;
            if (!valid) {
                // Byte 0xFF becomes U+DCFF, and encoding turns it back into 0xFF.
                out += QChar(ushort(kEscapeBase + c));
                ++i;
                continue;
            }
            // fromUcs4 yields a surrogate pair for code points above U+FFFF.
            out += QString::fromUcs4(&code, 1);
            i += extra + 1;
        }
        return out;
    }

    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState*) const override
    {
        QByteArray out;
        // Three bytes per UTF-16 unit covers the worst case: a BMP character needs at most three,
        // and a pair needs four for two units.
        out.reserve(length * 3);
        for (int i = 0; i < length; ++i) {
            const ushort u = in[i].unicode();
            uint code = u;
            // A proper surrogate pair is joined into one code point and written as four bytes.
            if (QChar::isHighSurrogate(u) && i + 1 < length && QChar::isLowSurrogate(in[i + 1].unicode())) {
                code = QChar::surrogateToUcs4(u, in[i + 1].unicode());
                ++i;
            } else if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
                out += char(u - kEscapeBase);
                continue;
            } else if (QChar::isSurrogate(u)) {
                // Other lone surrogates have no byte form and become '?'.
                out += '?';
                continue;
            }
            if (code < 0x80) {
                out += char(code);
            } else if (code < 0x800) {
                out += char(0xC0 | (code >> 6));
                out += char(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += char(0xE0 | (code >> 12));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            } else {
                out += char(0xF0 | (code >> 18));
                out += char(0x80 | ((code >> 12) & 0x3F));
                out += char(0x80 | ((code >> 6) & 0x3F));
                out += char(0x80 | (code & 0x3F));
            }
        }
        return out;
    }
};

} // namespace

void installLosslessLocaleCodec()
{
    const QTextCodec* current = QTextCodec::codecForLocale();
    const int mib = current ? current->mibEnum() : 0;
    // 106 UTF-8, 3 US-ASCII (the C locale): both are subsets of the lossless form.
    if (mib != 106 && mib != 3)
        return;
    // Created on the first call that gets this far and reused by later calls.
    static LosslessUtf8* codec = new LosslessUtf8; // registered with Qt for the process's life
    QTextCodec::setCodecForLocale(codec);
}

QString escapedForDisplay(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF) {
            // An escaped byte shows as its hex value, so U+DCE9 prints as \xe9.
            out += QStringLiteral("\\x%1").arg(u - kEscapeBase, 2, 16, QLatin1Char('0'));
        } else if (u == '\n') {
            out += QLatin1String("\\n");
        } else if (u == '\t') {
            out += c; // harmless on a terminal, and --list's column separator
        } else if (u == '\r') {
            out += QLatin1String("\\r");
        } else if (c.category() == QChar::Other_Control || (u >= 0x80 && u < 0xA0)) {
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace qpcli
