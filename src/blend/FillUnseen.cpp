#include "blend/FillUnseen.h"

#include <opencv2/core.hpp>

#include <cstring>

namespace qp {

void fillUnseenFromNeighbours(unsigned char* const expanded[4], int width, int height)
{
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const size_t offset = static_cast<size_t>(y) * rowBytes;
            for (int k = 0; k < 4; ++k) {
                unsigned char* out = expanded[k] + offset;
                const unsigned char* donors[3] = {expanded[(k + 1) % 4] + offset, expanded[(k + 3) % 4] + offset,
                                                  expanded[(k + 2) % 4] + offset};
                for (int x = 0; x < width; ++x) {
                    unsigned char* p = out + 4 * x;
                    if (p[3])
                        continue;
                    for (const unsigned char* donor : donors) {
                        const unsigned char* q = donor + 4 * x;
                        if (q[3]) {
                            p[0] = q[0];
                            p[1] = q[1];
                            p[2] = q[2];
                            break;
                        }
                    }
                }
            }
        }
    });
}

} // namespace qp
