#include "finish/Output.h"

namespace qp {

static bool notYet(QString* why)
{
    if (why)
        *why = QStringLiteral("not implemented yet");
    return false;
}

bool finishPanorama(unsigned char*, const FinishOptions&, QString* why) { return notYet(why); }
bool encodeImage(const unsigned char*, int, int, const QString&, int, QByteArray*, QString* why) { return notYet(why); }
bool writeFileAtomically(const QString&, const QByteArray&, QString* why) { return notYet(why); }
bool saveJpegAtomically(const unsigned char*, int, int, const QString&, int, QString* why) { return notYet(why); }
bool savePanorama(const unsigned char*, int, int, const QString&, int, const QString&, QString* why) { return notYet(why); }
bool addPanoramaMetadata(QByteArray*, int, int, const QString&, QString* why) { return notYet(why); }
bool writePanoramaMetadata(const QString&, const QString&, QString* why) { return notYet(why); }
QMap<QString, QString> readPanoramaMetadata(const QString&) { return {}; }

} // namespace qp
