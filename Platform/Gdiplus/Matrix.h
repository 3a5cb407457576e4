// An affine transform of the plane, x' = m11 x + m21 y + dx and
// y' = m12 x + m22 y + dy, with GDI+'s order rule: a prepended operation
// applies before the transform's own, an appended one after it.
#pragma once

#include <array>

#include "Platform/Gdiplus/GdiplusTypes.h"

namespace Gdiplus {

class Matrix {
public:
    Matrix() = default;
    Matrix(float m11, float m12, float m21, float m22, float dx, float dy) : m_{m11, m12, m21, m22, dx, dy} {}

    Status Scale(float scaleX, float scaleY, MatrixOrder order = MatrixOrderPrepend)
    {
        return Multiply(Matrix(scaleX, 0, 0, scaleY, 0, 0), order);
    }
    Status Translate(float dx, float dy, MatrixOrder order = MatrixOrderPrepend)
    {
        return Multiply(Matrix(1, 0, 0, 1, dx, dy), order);
    }
    Status Multiply(const Matrix& other, MatrixOrder order = MatrixOrderPrepend)
    {
        m_ = order == MatrixOrderPrepend ? Product(other.m_, m_) : Product(m_, other.m_);
        return Ok;
    }
    PointF Apply(const PointF& p) const
    {
        return {m_[0] * p.X + m_[2] * p.Y + m_[4], m_[1] * p.X + m_[3] * p.Y + m_[5]};
    }
    const std::array<float, 6>& GetElements() const { return m_; }

private:
    // first then second.
    static std::array<float, 6> Product(const std::array<float, 6>& a, const std::array<float, 6>& b)
    {
        return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],        a[2] * b[0] + a[3] * b[2],
                a[2] * b[1] + a[3] * b[3],        a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
    }

    std::array<float, 6> m_{1, 0, 0, 1, 0, 0};
};

} // namespace Gdiplus
