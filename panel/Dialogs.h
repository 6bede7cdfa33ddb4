#pragma once
// The plain message boxes of the main panel.

#include <QString>

class QWidget;

// A modal box with the text, the application title as caption, no icon and OK.
void ShowMessage(const QString& text, QWidget* parent = nullptr);

// "終了しますか？" titled "終了確認", Yes and No, the question icon. True unless No was chosen.
// It has no parent window: the panel may be disabled by an exchange, and a disabled parent would
// disable the box too.
bool ConfirmExit();
