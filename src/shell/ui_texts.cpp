#include "shell/ui_texts.h"

#include <QLineEdit>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QToolTip>
#include <QValidator>

namespace rk::shell {
namespace {

const char* code_page(Language language) {
    switch (language) {
        case Language::simplified_chinese: return "GB18030";
        case Language::traditional_chinese: return "Big5";
        case Language::english: break;
    }
    return "windows-1252";
}

// A byte count would let a Chinese text grow past the stored size and be
// cut in the middle of a character; this counts the bytes as stored.
class StoredSizeValidator : public QValidator {
public:
    StoredSizeValidator(const UiTexts& texts, QObject* parent) : QValidator(parent), texts_(texts) {}
    State validate(QString& input, int&) const override {
        const auto bytes = texts_.stored(input);
        too_long_ = bytes && bytes->size() > std::size_t(kFieldBytes);
        return bytes && !too_long_ ? Acceptable : Invalid;
    }
    // The last text refused was refused for its length, not for a
    // character the code page lacks.
    bool refused_for_length() const { return too_long_; }

private:
    const UiTexts& texts_;
    mutable bool too_long_ = false;
};

}  // namespace

QFont UiTexts::font(const QFont& base) const {
    QFont font = base;
    font.setFamily(QString::fromUtf8(font_name(language_)));
    return font;
}

QString UiTexts::shown(const std::string& bytes) const {
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(view);
    if (!utf8.hasError()) return text;
    QStringDecoder local(code_page(language_));
    return local(view);
}

std::optional<std::string> UiTexts::stored(const QString& text) const {
    QStringEncoder local(code_page(language_));
    const QByteArray bytes = local(text);
    if (local.hasError()) return std::nullopt;
    return bytes.toStdString();
}

void UiTexts::limit_field(QLineEdit* edit, bool masked) const {
    // No maximum length on top: it would cut a pasted text to fit, and a
    // pasted password cut short is not the one its owner keeps. Refused
    // whole, the text leaves the field as it was, and a hint says why (a
    // masked field shows nothing else).
    auto* validator = new StoredSizeValidator(*this, edit);
    edit->setValidator(validator);
    const QString hint = (*this)(entry::too_long);
    QObject::connect(edit, &QLineEdit::inputRejected, edit, [edit, validator, hint] {
        if (!validator->refused_for_length()) return;
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), hint, edit);
    });
    if (masked) edit->setEchoMode(QLineEdit::Password);
}

}  // namespace rk::shell
