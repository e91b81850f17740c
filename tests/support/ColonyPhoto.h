#pragma once
// A colour photograph of a dish with dark colonies, and the spots found on a
// plate as plain points: what detection tests compare.
#include "platedata/CommonClasses.h"

#include <QImage>
#include <QPoint>

#include <cmath>
#include <vector>

// 160 x 120, 24-bit: a bright cream dish with three dark colonies of
// different tints (radius 9, 6 and 4 pixels) and one dark pixel of noise.
inline QImage ColonyPhotograph()
{
    struct Colony {
        double x, y, r;
        QRgb colour;
    };
    const Colony colonies[] = {
        {40, 50, 9, qRgb(60, 30, 20)}, {110, 40, 6, qRgb(20, 70, 40)}, {90, 95, 4, qRgb(30, 30, 90)}};
    QImage img(160, 120, QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QRgb c = qRgb(235, 225, 200 + (x + y) % 7);
            for (const Colony& k : colonies)
                if (std::hypot(x - k.x, y - k.y) <= k.r)
                    c = k.colour;
            img.setPixel(x, y, c);
        }
    img.setPixel(5, 5, qRgb(10, 10, 10));
    return img;
}

// The points of every spot, in list order.
inline std::vector<std::vector<QPoint>> SpotPoints(const TSpotList& spots)
{
    std::vector<std::vector<QPoint>> all;
    for (int i = 0; i < spots.Count(); ++i) {
        std::vector<QPoint> points;
        for (int j = 0; j < spots[i]->Count(); ++j)
            points.push_back(spots[i]->Getdata(j));
        all.push_back(points);
    }
    return all;
}
