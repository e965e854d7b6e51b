// How the windows turn stored name and password bytes into text and back:
// the code page of the language, UTF-8 bytes read as such, and the 15-byte
// limit counted in stored bytes.
#include "shell/ui_texts.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <QValidator>
#include <optional>
#include <string>

namespace rk::shell {
namespace {

struct TextCase {
    const char* what;
    Language language;
    std::string bytes;  // as stored
    const char* text;   // as shown, UTF-8
};

TEST(UiTexts, StoredBytesShowInTheLanguagesCodePageOrAsUtf8) {
    const TextCase cases[] = {
        {"ascii", Language::english, "alice", "alice"},
        {"gbk from a simplified Chinese client", Language::simplified_chinese, "\xD5\xC5\xC8\xFD", "张三"},
        {"big5 from a traditional Chinese client", Language::traditional_chinese, "\xB1\x69\xA4\x54",
         "張三"},
        {"windows-1252 from an English client", Language::english, "Jos\xE9", "José"},
        {"utf-8 from a Linux client", Language::simplified_chinese, "\xE5\xBC\xA0\xE4\xB8\x89", "张三"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        const UiTexts texts(c.language);
        EXPECT_EQ(texts.shown(c.bytes), QString::fromUtf8(c.text));
    }
}

TEST(UiTexts, TypedTextIsStoredInTheLanguagesCodePage) {
    const TextCase cases[] = {
        {"simplified", Language::simplified_chinese, "\xD5\xC5\xC8\xFD", "张三"},
        {"traditional", Language::traditional_chinese, "\xB1\x69\xA4\x54", "張三"},
        {"english", Language::english, "Jos\xE9", "José"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UiTexts(c.language).stored(QString::fromUtf8(c.text)), c.bytes);
    }
    EXPECT_EQ(UiTexts(Language::english).stored(QString::fromUtf8("张三")), std::nullopt)
        << "a character the code page lacks cannot be stored";
}

TEST(UiTexts, FieldsTakeFifteenStoredBytes) {
    const UiTexts texts(Language::simplified_chinese);
    QLineEdit field;
    texts.limit_field(&field, true);
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    // Chinese characters cannot be typed through QTest; ask the field's
    // validator what typing them would leave.
    const auto accepts = [&](const char* text) {
        QString input = QString::fromUtf8(text);
        int position = int(input.size());
        return field.validator()->validate(input, position) == QValidator::Acceptable;
    };
    EXPECT_TRUE(accepts("一二三四五六七"));      // 14 bytes in GB18030
    EXPECT_TRUE(accepts("一二三四五六七x"));     // 15
    EXPECT_FALSE(accepts("一二三四五六七八"))    // 16: stored, it would be cut inside a character
        << "an eighth character";
    QTest::keyClicks(&field, "abcdefghijklmnopq");
    EXPECT_EQ(field.text(), "abcdefghijklmno");
}

// Cut to fit, a pasted password would not be the one its owner keeps: an
// input that does not fit is refused whole, and since a masked field shows
// nothing of it, a hint by the field says why.
TEST(UiTexts, InputThatDoesNotFitIsRefusedWholeWithAHint) {
    const UiTexts texts(Language::english);
    QLineEdit field;
    texts.limit_field(&field, true);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    QToolTip::hideText();

    field.insert("0123456789");
    field.insert("abcdefghij");
    EXPECT_EQ(field.text(), "0123456789") << "20 bytes pasted: nothing of the second part kept";
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), texts(entry::too_long));

    QToolTip::hideText();
    ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
    field.insert(QString::fromUtf8("张"));
    EXPECT_EQ(field.text(), "0123456789");
    EXPECT_FALSE(QToolTip::isVisible())
        << "refused for a character the code page lacks, not for length";
    field.insert("abcde");
    EXPECT_EQ(field.text(), "0123456789abcde");
}

}  // namespace
}  // namespace rk::shell
