#pragma once

#include <QFile>
#include <QString>
#include <filesystem>
#include <string>

// The core's plain C++ types (paths, UTF-8 text) and Qt's, converted in one
// place. Paths keep their bytes: a name in no valid encoding survives the
// round trip.
namespace qp {

inline QString toQString(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

inline std::filesystem::path toPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

inline QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

inline std::string toUtf8(const QString& text)
{
    return text.toStdString();
}

} // namespace qp
