#include "geometry/GenerateThread.h"

GenerateThread::GenerateThread(int lensIndex, QImage* image, float* table, unsigned char* expanded,
                               unsigned char* mask, QObject* parent)
    : QThread(parent), table(table), image(image), lensIndex_(lensIndex), expanded(expanded), mask(mask)
{
}

void GenerateThread::run() {}
