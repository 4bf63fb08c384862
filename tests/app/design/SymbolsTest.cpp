#include "design/Symbols.h"

#include "design/Palette.h"

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

TEST(Symbols, EveryNamedSymbolOfTheShellHasAnIconOfOurs) {
    const char* const names[] = {"gearshape",    "rectangle.portrait.and.arrow.right",
                                 "sidebar.left", "pencil",
                                 "pin",          "pin.fill",
                                 "pin.slash",    "trash",
                                 "ellipsis",     "square.and.pencil",
                                 "person.2",     "chevron.up"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(hasKelvorSymbol(QString::fromLatin1(name)));
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintKelvorSymbol(painter, QString::fromLatin1(name), QRectF(0, 0, 16, 16), kelvorGray());
        painter.end();
        int inked = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 100) {
                    ++inked;
                    EXPECT_LE(std::abs(pixel.red() - kelvorGray().red()) +
                                  std::abs(pixel.blue() - kelvorGray().blue()),
                              4)
                        << "drawn in the caller's colour";
                }
            }
        }
        EXPECT_GT(inked, 4);
    }
    EXPECT_FALSE(hasKelvorSymbol(QStringLiteral("no.such.symbol")));
    EXPECT_FALSE(hasKelvorSymbol(QString()));
}

TEST(Symbols, TheProductMarkComesInColourAndInOneColourForTheTray) {
    EXPECT_FALSE(kelvorMarkIcon().isNull());
    const QImage mono = kelvorMarkMonochromeIcon(Qt::white).pixmap(18, 18).toImage();
    ASSERT_EQ(mono.size(), QSize(18, 18));
    int opaque = 0;
    for (int y = 0; y < mono.height(); ++y) {
        for (int x = 0; x < mono.width(); ++x) {
            const QColor pixel = mono.pixelColor(x, y);
            if (pixel.alpha() == 255) {
                ++opaque;
                EXPECT_EQ(pixel.rgb(), QColor(Qt::white).rgb());
            }
        }
    }
    EXPECT_GT(opaque, 10);
}

} // namespace
} // namespace kelvor::app
