#pragma once
// Reads a translation source file (".ts") as lupdate writes it: the catalogue's language and every
// message with its context, source, translation and translation type.

#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <vector>

namespace QxTest {

struct TsMessage
{
    QString context;
    QString source;
    QString translation;
    QString type; ///< "", "unfinished", "vanished" or "obsolete"

    /// Still in the sources (neither vanished nor obsolete).
    bool isLive() const { return type != QLatin1String("vanished") && type != QLatin1String("obsolete"); }
};

struct TsCatalogue
{
    QString language;
    std::vector<TsMessage> messages;
    QString error; ///< empty when the file read
};

inline TsCatalogue readTsCatalogue(const QString& path)
{
    TsCatalogue result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot open ") + path;
        return result;
    }
    QXmlStreamReader xml(&file);
    QString context;
    TsMessage message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QStringRef name = xml.name();
        if (name == QLatin1String("TS")) {
            result.language = xml.attributes().value(QLatin1String("language")).toString();
        } else if (name == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (name == QLatin1String("message")) {
            message = TsMessage{context, QString(), QString(), QString()};
        } else if (name == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (name == QLatin1String("translation")) {
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            message.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            result.messages.push_back(message);
        }
    }
    if (xml.hasError())
        result.error = path + QStringLiteral(": ") + xml.errorString();
    return result;
}

} // namespace QxTest
