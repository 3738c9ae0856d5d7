/*
 * Draws the shell's button pictures in code with QPainter and puts them on buttons. GlyphImage
 * paints the strokes for one TGlyph on a transparent image; ShowGlyph lays that image over an
 * opaque square in the face colour and hands the result to the button. Nothing is cached and the
 * two functions share no state, so a picture is painted afresh at each call. Coordinates count
 * pixels from the top left corner, and a new picture has to fit the square together with its pen
 * width.
 */
#include "app/shell/Glyphs.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

// Draws Picture in navy on a 20 by 20 transparent square.
QImage GlyphImage(TGlyph Picture) {
  QImage image(20, 20, QImage::Format_ARGB32);
  // A QImage made from a size starts with undefined pixels, so the fill comes before the first
  // stroke. For None this clear square is the whole result.
  image.fill(Qt::transparent);
  QPainter paint(&image);
  paint.setRenderHint(QPainter::Antialiasing);
  const QColor navy(0, 0, 128);
  const QColor red(176, 0, 0);
  // The pen for a picture's main shape. A case that changes it for an accent need not set it back,
  // since the painter ends with the call.
  paint.setPen(QPen(navy, 1.6));
  // Draws with the pen in force, so the cases call it before they set the accent colour. The shape
  // leaves room at the top right for the plus, the stroke or the cross.
  auto motor = [&] {
    paint.drawEllipse(QRectF(2, 5, 11, 11));
    paint.drawRect(QRectF(13, 9, 5, 3));
  };
  switch (Picture) {
    case TGlyph::None:
      break;
    case TGlyph::MotorAdd:
      motor();
      paint.setPen(QPen(QColor(0, 128, 0), 2));
      paint.drawLine(QPointF(15, 1), QPointF(15, 7));
      paint.drawLine(QPointF(12, 4), QPointF(18, 4));
      break;
    case TGlyph::MotorEdit:
      motor();
      paint.setPen(QPen(QColor(160, 96, 0), 2));
      paint.drawLine(QPointF(11, 8), QPointF(18, 1));
      break;
    case TGlyph::MotorDelete:
      motor();
      paint.setPen(QPen(red, 2));
      paint.drawLine(QPointF(12, 1), QPointF(18, 7));
      paint.drawLine(QPointF(18, 1), QPointF(12, 7));
      break;
    case TGlyph::Search:
      paint.drawEllipse(QRectF(2, 2, 10, 10));
      paint.setPen(QPen(navy, 3));
      paint.drawLine(QPointF(11, 11), QPointF(17, 17));
      break;
    case TGlyph::Grid:
      paint.drawRect(QRectF(2, 3, 16, 14));
      for (double y : {7.5, 12.0})
        paint.drawLine(QPointF(2, y), QPointF(18, y));
      paint.drawLine(QPointF(8, 3), QPointF(8, 17));
      break;
    case TGlyph::Sheet:
      paint.drawRect(QRectF(4, 2, 12, 16));
      for (double y : {6.0, 9.0, 12.0})
        paint.drawLine(QPointF(7, y), QPointF(13, y));
      break;
    case TGlyph::List:
      paint.drawRect(QRectF(5, 1, 10, 6));
      paint.drawRect(QRectF(2, 7, 16, 7));
      paint.drawRect(QRectF(5, 14, 10, 5));
      break;
    case TGlyph::Sort:
      paint.drawLine(QPointF(6, 2), QPointF(6, 18));
      paint.drawLine(QPointF(3, 15), QPointF(6, 18));
      paint.drawLine(QPointF(9, 15), QPointF(6, 18));
      paint.drawLine(QPointF(14, 2), QPointF(14, 18));
      paint.drawLine(QPointF(11, 5), QPointF(14, 2));
      paint.drawLine(QPointF(17, 5), QPointF(14, 2));
      break;
    case TGlyph::Filter:
      paint.drawPolygon(QPolygonF({QPointF(2, 3), QPointF(18, 3), QPointF(12, 10), QPointF(12, 17),
                                   QPointF(8, 15), QPointF(8, 10)}));
      break;
    case TGlyph::Backup:
    case TGlyph::Restore: {
      paint.drawRect(QRectF(3, 9, 14, 9));
      // Both pictures share the box and the shaft; the arrow head tells them apart. Backup has its
      // tip at 8 and its wings at 5, pointing down at the box whose top is at 9; Restore has them
      // at 1 and 4, pointing up.
      const bool down = Picture == TGlyph::Backup;
      paint.setPen(QPen(QColor(0, 128, 0), 2));
      paint.drawLine(QPointF(10, 1), QPointF(10, 8));
      const double tip = down ? 8 : 1;
      const double wing = down ? 5 : 4;
      paint.drawLine(QPointF(7, wing), QPointF(10, tip));
      paint.drawLine(QPointF(13, wing), QPointF(10, tip));
      break;
    }
    case TGlyph::Help:
    case TGlyph::About: {
      QFont font = paint.font();
      font.setBold(true);
      font.setPixelSize(15);
      paint.setFont(font);
      paint.drawEllipse(QRectF(1.5, 1.5, 17, 17));
      paint.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter,
                     Picture == TGlyph::Help ? QStringLiteral("?") : QStringLiteral("i"));
      break;
    }
    case TGlyph::Print:
      paint.drawRect(QRectF(5, 2, 10, 5));
      paint.drawRect(QRectF(2, 7, 16, 7));
      paint.drawRect(QRectF(5, 12, 10, 6));
      paint.drawLine(QPointF(7, 15), QPointF(13, 15));
      break;
    case TGlyph::Lookups:
      paint.drawRect(QRectF(2, 2, 13, 16));
      for (double y : {6.0, 10.0, 14.0})
        paint.drawLine(QPointF(5, y), QPointF(12, y));
      paint.setPen(QPen(QColor(160, 96, 0), 2));
      paint.drawLine(QPointF(11, 17), QPointF(18, 8));
      break;
    case TGlyph::Generate: {
      // A number plate with its digits and a spark beside it.
      paint.drawRect(QRectF(1.5, 8.5, 13, 9));
      for (double x : {4.5, 8.0, 11.5})
        paint.drawLine(QPointF(x, 11), QPointF(x, 15));
      paint.setPen(QPen(QColor(0, 128, 0), 1.6));
      const QPointF spark(15.5, 4.5);
      for (const QPointF& ray :
           {QPointF(3.5, 0), QPointF(0, 3.5), QPointF(2.5, 2.5), QPointF(2.5, -2.5)}) {
        // Drawn both ways from the centre, so four vectors give eight points: (3.5, 0) runs from x
        // 12 to x 19 at height 4.5.
        paint.drawLine(spark - ray, spark + ray);
      }
      break;
    }
    case TGlyph::OpenFile:
      paint.setBrush(QColor(255, 224, 128));
      paint.drawPolygon(QPolygonF({QPointF(1.5, 4.5), QPointF(7, 4.5), QPointF(9, 6.5),
                                   QPointF(18.5, 6.5), QPointF(18.5, 16.5), QPointF(1.5, 16.5)}));
      // The lighter front is painted after the back and covers its lower part, so the two polygons
      // cannot change places.
      paint.setBrush(QColor(255, 240, 176));
      paint.drawPolygon(QPolygonF(
          {QPointF(1.5, 16.5), QPointF(4.5, 9.5), QPointF(19.5, 9.5), QPointF(18.5, 16.5)}));
      break;
    case TGlyph::Quit:
      paint.drawRect(QRectF(3, 2, 9, 16));
      paint.setPen(QPen(red, 2));
      paint.drawLine(QPointF(8, 10), QPointF(18, 10));
      paint.drawLine(QPointF(15, 7), QPointF(18, 10));
      paint.drawLine(QPointF(15, 13), QPointF(18, 10));
      break;
  }
  // Ends the painting before the image is returned, so that no painter is still active on it when
  // it leaves the function.
  paint.end();
  return image;
}

void ShowGlyph(tvl::ui::TButton& Button, TGlyph Picture) {
  // On the button's face colour, which the button shows through again; the
  // corner pixel of every picture is face.
  QImage face(20, 20, QImage::Format_ARGB32);
  face.fill(QColor(240, 240, 240));
  QPainter paint(&face);
  // The painter's default mode blends by alpha: clear pixels leave the face colour standing and
  // smoothed edges mix with it.
  paint.drawImage(0, 0, GlyphImage(Picture));
  paint.end();
  Button.SetGlyph(tvl::ui::TBitmap(face));
}

}  // namespace tvl::app
