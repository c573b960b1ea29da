// The interface in German, French and Chinese: every text of the sources translated in each
// catalogue (lupdate run on temporary copies), the same "%1" markers, accelerators, ellipses and line
// breaks in source and translation, and the compiled tree's six catalogues, Qt's own among them.
#include "app/startup.h"
#include "testing.h"
#include "tscatalogue.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row holds the names a language goes by in different places: the catalogue name builds both
// the .ts path and the ":/German.qm" resource path, the .ts language is compared with the one
// stated inside the file, and the code goes to installTranslations. The strings are UTF-8, so the
// Cancel caption needs fromUtf8.
struct Language
{
    const char* catalogue; // file name without ".ts" / ".qm"
    const char* tsLanguage;
    const char* code; // the "language" setting
    const char* qtCatalogue;
    const char* qtCancel; // QDialogButtonBox's Cancel in the language
};

const Language kLanguages[] = {
    {"German", "de_DE", "de-de", ":/qt_de.qm", "Abbrechen"},
    {"French", "fr_FR", "fr-fr", ":/qt_fr.qm", "Annuler"},
    {"Chinese", "zh_CN", "zh-cn", ":/qt_zh_CN.qm", "取消"},
};

using Message = QxTest::TsMessage;
using Catalogue = QxTest::TsCatalogue;
using QxTest::readTsCatalogue;

QString committedCatalogue(const Language& language)
{
    // The macro is joined to the path by literal concatenation, so it must expand to a string
    // literal and not to a variable.
    return QStringLiteral(QX_SOURCE_DIR "/resources/translations/") + QLatin1String(language.catalogue) +
           QStringLiteral(".ts");
}

QString describe(const Message& message)
{
    // The two-argument arg() fills both places in one pass. A source that itself holds "%1", such
    // as "Upload (%1 MB)", is therefore printed as it stands and not filled a second time.
    return QStringLiteral("%1: \"%2\"").arg(message.context, message.source);
}

std::string joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')).toStdString();
}

// --- The committed catalogues against the sources ------------------------------------------------

TEST(Catalogues, EveryTextOfTheSourcesIsTranslated)
{
    // lupdate rewrites the .ts files it is given, so it works on copies here and the source tree
    // stays unchanged. The folder is removed with the object at the end of the test.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The options arrive as one string and are split at blanks, so an option that contains a blank
    // itself would be torn apart. Skipping empty parts keeps an empty option list from becoming an
    // empty argument.
    QStringList arguments = QStringLiteral(QX_LUPDATE_OPTIONS).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    arguments << QStringLiteral(QX_SOURCE_DIR "/source") << QStringLiteral("-ts");
    for (const Language& language : kLanguages) {
        // The copy keeps its file name, because the second loop finds it again as the catalogue
        // name plus ".ts".
        const QString copy = folder.filePath(QFileInfo(committedCatalogue(language)).fileName());
        ASSERT_TRUE(QFile::copy(committedCatalogue(language), copy))
            << language.catalogue << ".ts is missing";
        arguments << copy;
    }

    QProcess lupdate;
    // Error output is merged into the standard output so that the readAll() of a failed run shows
    // both.
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(QX_LUPDATE), arguments);
    // This is false after two minutes, and also when the program could not be started at all.
    ASSERT_TRUE(lupdate.waitForFinished(120000)) << "lupdate did not finish";
    // Checked before the exit code, which means nothing after a crash.
    ASSERT_EQ(lupdate.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAll().toStdString();

    for (const Language& language : kLanguages) {
        // The updated copies are read, not the committed files: a text that is new in the sources
        // has just been added to them without a finished translation.
        const Catalogue catalogue =
            readTsCatalogue(folder.filePath(QLatin1String(language.catalogue) + ".ts"));
        ASSERT_TRUE(catalogue.error.isEmpty()) << catalogue.error.toStdString();
        // A catalogue without messages would pass the loop below without a single check.
        EXPECT_FALSE(catalogue.messages.empty());
        QStringList untranslated;
        for (const Message& message : catalogue.messages) {
            // A message counts as untranslated even when it has a text but is still marked
            // unfinished, since lupdate fills in guesses from similar texts under that mark.
            if (message.isLive() &&
                (message.type == QLatin1String("unfinished") || message.translation.isEmpty()))
                untranslated << describe(message);
        }
        EXPECT_TRUE(untranslated.isEmpty())
            << language.catalogue << ".ts lacks " << untranslated.size()
            << " text(s) of the sources (run the target update_translations, then translate them):\n"
            << joined(untranslated);
    }
}

// --- Every message of the committed catalogues ---------------------------------------------------

/// The "%1", "%n", "%L1" and "%p" markers of a text, sorted.
QStringList markers(const QString& text)
{
    // "%p%" gives just "%p", since the closing percent sign starts no marker, and "%10" is one
    // marker, not "%1" followed by a zero.
    static const QRegularExpression marker(QStringLiteral("%(?:L?\\d+|n|p)"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured(0);
    // Sorting lets a translation reorder its markers: "%1 and %2" and "%2 und %1" both give "%1",
    // "%2". Repetitions stay in the list, so a marker used twice in the source must appear twice
    // in the translation.
    found.sort();
    return found;
}

/// Accelerator marks: a single "&" before a character that is neither a space, another "&" nor the
/// start of an entity such as "&copy;".
int accelerators(const QString& text)
{
    // The lookbehind and lookahead together rule out both halves of "&&". "&%1 %2" counts one
    // mark, while "Shape & Color" and "&copy;" count none.
    static const QRegularExpression accelerator(QStringLiteral("(?<!&)&(?![&\\s]|[a-zA-Z]+;|#\\d+;)"));
    int count = 0;
    for (auto it = accelerator.globalMatch(text); it.hasNext(); it.next())
        ++count;
    return count;
}

QString leadingSpace(const QString& text)
{
    // Counts plain blanks, not tabs or line breaks. A text of nothing but blanks is returned
    // whole, and an empty one stays empty.
    int n = 0;
    while (n < text.size() && text[n] == QLatin1Char(' '))
        ++n;
    return text.left(n);
}

QString trailingSpace(const QString& text)
{
    int n = 0;
    while (n < text.size() && text[text.size() - 1 - n] == QLatin1Char(' '))
        ++n;
    return text.right(n);
}

/// What a translation changes of the source's form; empty when it keeps it.
QString formFault(const Message& message)
{
    // The checks don't exclude one another, so one message can collect several faults: an empty
    // translation of "Open Sequence ..." is reported both as missing and as having lost its
    // ellipsis.
    const QString& source = message.source;
    const QString& translation = message.translation;
    QStringList faults;
    if (translation.isEmpty())
        faults << QStringLiteral("no translation");
    if (markers(source) != markers(translation))
        faults << QStringLiteral("markers %1 became %2")
                      .arg(markers(source).join(QLatin1Char(',')),
                           markers(translation).join(QLatin1Char(',')));
    // The number of marks is compared, not the letters, because a translation may need another
    // letter for its accelerator.
    if (accelerators(source) != accelerators(translation))
        faults << QStringLiteral("accelerators");
    // Two comparisons are needed because " ..." also ends with "...": "Open ..." turned into
    // "Öffnen..." passes the second and fails the first.
    if (source.endsWith(QLatin1String(" ...")) != translation.endsWith(QLatin1String(" ...")) ||
        source.endsWith(QLatin1String("...")) != translation.endsWith(QLatin1String("...")))
        faults << QStringLiteral("trailing ellipsis");
    if (source.count(QLatin1Char('\n')) != translation.count(QLatin1Char('\n')))
        faults << QStringLiteral("line breaks");
    if (leadingSpace(source) != leadingSpace(translation) ||
        trailingSpace(source) != trailingSpace(translation))
        faults << QStringLiteral("leading or trailing spaces");
    return faults.join(QStringLiteral("; "));
}

TEST(Catalogues, TranslationsKeepMarkersAcceleratorsEllipsesLineBreaksAndSpaces)
{
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.catalogue);
        const Catalogue catalogue = readTsCatalogue(committedCatalogue(language));
        // A failed assertion leaves the whole test, so the languages after an unreadable catalogue
        // are not checked in that run.
        ASSERT_TRUE(catalogue.error.isEmpty()) << catalogue.error.toStdString();
        EXPECT_EQ(catalogue.language, QLatin1String(language.tsLanguage));
        // Faults are gathered and reported together, so one run lists every message of the
        // language that needs work.
        QStringList faults;
        for (const Message& message : catalogue.messages) {
            if (!message.isLive())
                continue;
            const QString fault = formFault(message);
            if (!fault.isEmpty())
                faults << describe(message) + QStringLiteral(" -> \"") + message.translation +
                              QStringLiteral("\": ") + fault;
        }
        EXPECT_TRUE(faults.isEmpty()) << joined(faults);
    }
}

TEST(Catalogues, TheFormChecksCatchWhatATranslatorMightBreak)
{
    struct Case
    {
        const char* source;
        const char* translation;
        bool kept;
    };
    // These pairs test formFault itself. In the first, the markers change places and the form is
    // kept; "Sequenz (Sensor)" loses "%1"; the pair with "Volumengröße" loses the leading blank.
    const Case cases[] = {
        {"Show the calibration marker to sensors %1 and %2, then press OK", "Marker %2 und %1 zeigen", true},
        {"Sequence (sensor #%1)", "Sequenz (Sensor)", false},
        {"Upload (%1 MB)", "Envoyer (%2 Mo)", false},
        {"%p%", "%p %", true},
        {"&%1 %2", "%1 %2", false},
        {"Shape & Color", "Form & Farbe", true},
        {"<p>Copyright &copy; Quendrix.</p>", "<p>版权所有 &copy; Quendrix。</p>", true},
        {"Open Sequence ...", "Sequenz öffnen", false},
        {"Saving mesh...", "Netz wird gespeichert...", true},
        {"Temporary data location\n(> 5 GB free)", "Ort für temporäre Daten (> 5 GB frei)", false},
        {" Volume Size", "Volumengröße", false},
        {" is not a local file.", " ist keine lokale Datei.", true},
        {"Cancel", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // formFault reads the source and the translation; the context and the empty last field are
        // just filling.
        const Message message{QStringLiteral("Test"), QString::fromUtf8(c.source),
                              QString::fromUtf8(c.translation), QString()};
        EXPECT_EQ(formFault(message).isEmpty(), c.kept) << formFault(message).toStdString();
    }
}

// --- The compiled resource tree -------------------------------------------------------------------

TEST(CompiledCatalogues, TheSixEntriesLoad)
{
    // The paths are written out here apart from the language table, so a new language has to be
    // added in both places.
    const char* const entries[] = {":/German.qm", ":/French.qm", ":/Chinese.qm",
                                   ":/qt_de.qm",  ":/qt_fr.qm",  ":/qt_zh_CN.qm"};
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        QTranslator translator;
        EXPECT_TRUE(translator.load(QString::fromLatin1(entry)));
        EXPECT_FALSE(translator.isEmpty());
    }
}

TEST(CompiledCatalogues, EveryCommittedMessageTranslatesFromTheTree)
{
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.catalogue);
        QTranslator translator;
        // The translator is loaded but not installed, so translate() below answers from this one
        // catalogue and no other can fill a gap.
        ASSERT_TRUE(translator.load(QStringLiteral(":/") + QLatin1String(language.catalogue) + ".qm"));
        const Catalogue catalogue = readTsCatalogue(committedCatalogue(language));
        ASSERT_TRUE(catalogue.error.isEmpty()) << catalogue.error.toStdString();
        QStringList stale;
        for (const Message& message : catalogue.messages) {
            if (!message.isLive())
                continue;
            // translate() takes UTF-8 pointers. The temporary byte arrays live until the end of
            // the full expression, long enough for the call. A message the compiled file lacks
            // comes back empty and so differs from its translation.
            const QString compiled = translator.translate(message.context.toUtf8().constData(),
                                                          message.source.toUtf8().constData());
            if (compiled != message.translation)
                stale << describe(message) + QStringLiteral(" -> \"") + compiled + QLatin1Char('"');
        }
        EXPECT_TRUE(stale.isEmpty()) << joined(stale);
    }
}

/// The start-up's installation of a language code, removed again at the end of the scope.
class InstalledLanguage
{
  public:
    explicit InstalledLanguage(const char* code)
    {
        // Both translators are handed over by reference and must live as long as they are
        // installed, which is why they are members and not locals.
        Quendrix::installTranslations(QString::fromLatin1(code), m_translatorQt, m_translator);
    }
    ~InstalledLanguage()
    {
        // Removing a translator that was not installed merely returns false, so this also holds if
        // the installation failed part-way.
        QCoreApplication::removeTranslator(&m_translator);
        QCoreApplication::removeTranslator(&m_translatorQt);
    }
    InstalledLanguage(const InstalledLanguage&) = delete;
    InstalledLanguage& operator=(const InstalledLanguage&) = delete;

  private:
    QTranslator m_translatorQt;
    QTranslator m_translator;
};

TEST(CompiledCatalogues, TheStartUpLanguageTranslatesQtsButtonsAndTheWindow)
{
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.code);
        // Read before the installation, while the lookup still returns the source text. The
        // translators of the previous pass are gone by then, since their object ended with the
        // loop body.
        const QString english = QCoreApplication::translate("MainWindow", "Open Workspace ...");
        // The object needs a name: an unnamed temporary would remove the translators again at the
        // end of this statement.
        InstalledLanguage installed(language.code);

        // Created after the installation, so that its captions are looked up with the translators
        // in place.
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(language.qtCancel));

        const QString window = QCoreApplication::translate("MainWindow", "Open Workspace ...");
        EXPECT_NE(window, english);
        EXPECT_TRUE(window.endsWith(QLatin1String(" ..."))) << window.toStdString();
        // The panel's "Align" button is looked up in the window's class context.
        EXPECT_NE(QCoreApplication::translate("Quendrix::MainWindow", "Align"), QLatin1String("Align"));
    }
    // After the loop the English caption must be back, which shows that the destructor really
    // removed Qt's catalogue.
    QDialogButtonBox english(QDialogButtonBox::Cancel);
    EXPECT_EQ(english.button(QDialogButtonBox::Cancel)->text(), QLatin1String("Cancel"));
}

} // namespace
