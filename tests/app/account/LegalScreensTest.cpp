#include "account/legal/LegalDocument.h"
#include "account/legal/LegalDocumentView.h"
#include "account/ui/AccountWidgets.h"
#include "design/PrimaryButton.h"
#include "design/markdown/KelvorMarkdownView.h"
#include "shell/ShellPreferences.h"
#include "shell/gate/LegalConsentGateView.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/TempDirectory.h"
#include "support/WidgetProbes.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

TEST(LegalDocumentTest, RawValuesTitlesAndNames) {
    EXPECT_EQ(legalDocumentFromRawValue("termsOfService"), LegalDocument::termsOfService);
    EXPECT_EQ(legalDocumentFromRawValue("privacyPolicy"), LegalDocument::privacyPolicy);
    EXPECT_EQ(legalDocumentFromRawValue("aiDisclaimer"), LegalDocument::aiDisclaimer);
    for (const char* other : {"", "TermsOfService", "terms-of-service", "privacy"}) {
        EXPECT_EQ(legalDocumentFromRawValue(other), std::nullopt) << other;
    }
    EXPECT_EQ(title(LegalDocument::aiDisclaimer), QStringLiteral("AI Disclaimer"));
    EXPECT_EQ(consentName(LegalDocument::privacyPolicy), "privacy-policy");
    // This program's build supplies only the terms (legal-documents/): the
    // other two read as the fallback sentence.
    EXPECT_TRUE(markdown(LegalDocument::termsOfService).startsWith(QStringLiteral("# Stand-in document\n")));
    EXPECT_EQ(markdown(LegalDocument::privacyPolicy), legalDocumentFallback());
    EXPECT_EQ(markdown(LegalDocument::aiDisclaimer), legalDocumentFallback());
    EXPECT_TRUE(legalDocumentFallback().startsWith(QStringLiteral(
        "This document is temporarily unavailable. The current version is always available at ")));
}

TEST(LegalDocumentTest, OnlyTheCurrentVersionCountsAsAccepted) {
    const kelvor::testing::TempDirectory folder;
    ShellPreferences shell(std::make_shared<Preferences>(folder.path() / "Kelvor.ini"));
    EXPECT_FALSE(shell.hasAcceptedCurrentLegalVersion());
    for (const char* stored : {"2025-01-01", "", "2026-07-19"}) {
        shell.setAcceptedLegalVersion(QLatin1String(stored));
        EXPECT_FALSE(shell.hasAcceptedCurrentLegalVersion()) << stored;
    }
    shell.setAcceptedLegalVersion(QStringLiteral("2026-07-18"));
    EXPECT_TRUE(shell.hasAcceptedCurrentLegalVersion());
}

struct Gate {
    int accepts = 0;
    int declines = 0;
    std::unique_ptr<QWidget> window = kelvor::testing::whitePage({900, 640});
    LegalConsentGateView* view;

    Gate() {
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new LegalConsentGateView([this] { ++accepts; }, [this] { ++declines; }, window.get());
        layout->addWidget(view);
        kelvor::testing::showActive(*window);
    }

    void click(QAbstractButton& button) {
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, button.height() / 2));
        QCoreApplication::processEvents();
    }
};

TEST(LegalConsentGateTest, AgreeAndContinueFollowsTheTick) {
    Gate gate;
    EXPECT_FALSE(gate.view->acceptButton().isEnabled());
    EXPECT_EQ(gate.view->agreeSymbol().symbol(), QStringLiteral("square"));
    kelvor::testing::saveScreenshot(*gate.window, QStringLiteral("account-consent-gate"));
    gate.click(gate.view->acceptButton());
    EXPECT_EQ(gate.accepts, 0);

    gate.click(gate.view->agreeBox());
    EXPECT_TRUE(gate.view->agreed());
    EXPECT_TRUE(gate.view->acceptButton().isEnabled());
    EXPECT_EQ(gate.view->agreeSymbol().symbol(), QStringLiteral("checkmark.square.fill"));
    kelvor::testing::saveScreenshot(*gate.window, QStringLiteral("account-consent-gate-agreed"));
    gate.click(gate.view->agreeBox());
    EXPECT_FALSE(gate.view->acceptButton().isEnabled());
    gate.click(gate.view->agreeBox());
    gate.click(gate.view->acceptButton());
    EXPECT_EQ(gate.accepts, 1);
    gate.click(gate.view->declineButton());
    EXPECT_EQ(gate.declines, 1);
}

TEST(LegalConsentGateTest, EachRowOpensItsDocumentAndClosingKeepsTheTick) {
    Gate gate;
    gate.click(gate.view->agreeBox());
    for (const LegalDocument document : allLegalDocuments) {
        SCOPED_TRACE(title(document).toStdString());
        gate.click(gate.view->documentRow(document));
        ASSERT_NE(gate.view->reader(), nullptr);
        EXPECT_EQ(gate.view->viewing(), document);
        EXPECT_EQ(gate.view->reader()->document(), document);
        EXPECT_EQ(gate.view->reader()->titleLabel().text(), title(document));
        ASSERT_NE(gate.view->reader()->doneButton(), nullptr);
        if (document == LegalDocument::termsOfService) {
            LegalDocumentView* reader = gate.view->reader();
            // The supplied document, rendered: its heading and list, no Markdown marks.
            const QString shown = reader->text().document().toPlainText();
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Stand-in document"))) << shown.toStdString();
            EXPECT_TRUE(shown.contains(QStringLiteral("It is test text, not terms."))) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QLatin1Char('#')));
            EXPECT_TRUE(
                kelvor::testing::eventually([reader] { return reader->graphicsEffect() == nullptr; }));
            kelvor::testing::saveScreenshot(*gate.window, QStringLiteral("account-legal-reader"));
            gate.click(*gate.view->reader()->doneButton());
        } else {
            QTest::keyClick(gate.view->reader(), Qt::Key_Escape);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(gate.view->reader(), nullptr);
        EXPECT_EQ(gate.view->viewing(), std::nullopt);
        EXPECT_TRUE(gate.view->agreed());
    }
}

TEST(LegalDocumentViewTest, WithoutACloseActionThereIsNoDoneButton) {
    LegalDocumentView reader(LegalDocument::privacyPolicy, nullptr);
    EXPECT_EQ(reader.doneButton(), nullptr);
    EXPECT_EQ(reader.text().document().toPlainText(), legalDocumentFallback());
}

} // namespace
} // namespace kelvor::app
