// A picture handed out scaled to square sizes, each scaled copy kept; copies of
// one QnvScaledPixmap share the cache.
#pragma once

#include <QImage>
#include <QMap>
#include <QPixmap>

#include <memory>

class QnvScaledPixmap {
public:
    QnvScaledPixmap();
    explicit QnvScaledPixmap(const QPixmap& pixmap);

    // Stores the picture and forgets the scaled copies (of every copy).
    void setPixmap(const QPixmap& pixmap);
    QPixmap pixmap() const;
    // The picture scaled smoothly to fit size x size, keeping its aspect ratio;
    // a null picture gives a null pixmap (cached as well).
    QPixmap pixmap(int size) const;
    // How many scalings were done since the last setPixmap.
    int scalings() const;

private:
    struct Data {
        QPixmap pixmap;
        QImage image;
        QMap<int, QPixmap> cache;
        int scalings = 0;
    };
    std::shared_ptr<Data> d_;
};
