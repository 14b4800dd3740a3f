/*
 * Scales a pixmap to fit a square of the asked size, keeping its proportions, and caches the
 * result by size. The source is converted to a QImage at the first scaling and reused for further
 * sizes.
 */
#include "client/baselib/scaled_pixmap.h"

QnvScaledPixmap::QnvScaledPixmap() : d_(std::make_shared<Data>()) {}

QnvScaledPixmap::QnvScaledPixmap(const QPixmap& pixmap) : QnvScaledPixmap() { d_->pixmap = pixmap; }

void QnvScaledPixmap::setPixmap(const QPixmap& pixmap) {
    d_->pixmap = pixmap;
    // The image and the cache stem from the previous pixmap and would otherwise still be served.
    d_->image = QImage();
    d_->cache.clear();
    d_->scalings = 0;
}

QPixmap QnvScaledPixmap::pixmap() const { return d_->pixmap; }

QPixmap QnvScaledPixmap::pixmap(int size) const {
    auto it = d_->cache.constFind(size);
    if (it != d_->cache.cend()) return *it;
    if (d_->image.isNull() && !d_->pixmap.isNull()) d_->image = d_->pixmap.toImage();
    QPixmap scaled;
    // A 200x100 pixmap asked at 50 gives 50x25; a null one gives a null result, cached but not
    // counted.
    if (!d_->image.isNull()) {
        scaled = QPixmap::fromImage(d_->image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        ++d_->scalings;
    }
    d_->cache.insert(size, scaled);
    return scaled;
}

int QnvScaledPixmap::scalings() const { return d_->scalings; }
