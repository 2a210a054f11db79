// The ECDSA check on the curve P-256 (FIPS 186-4, D.1.2.3; SEC 1, 4.1.4). It handles public
// data only, so it need not run in constant time; what it must do is refuse every malformed
// input, in bounded time and without allocating. Field and scalar arithmetic are Montgomery
// multiplications over eight 32-bit limbs (bignum.h, as the DSA check's), which every target
// computes with 64-bit products, the 32-bit ones included; points are Jacobian, so that only
// the final x needs an inversion.
#include <cstring>

#include "signature/bignum.h"
#include "signature/signature.h"

namespace sfx {
namespace {

constexpr int kLimbs = 8;

// The curve y^2 = x^3 - 3x + b over the field of the prime p, and its base point G of prime
// order n, in the hex digits they are published in (SEC 2, 2.4.2).
const char kP[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
const char kN[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const char kB[] = "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b";
const char kGx[] = "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
const char kGy[] = "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";

// A number below 2^256, as limbs; a value of one of the fields below is kept reduced.
struct Element {
    uint32_t limb[kLimbs] = {};
};

Element FromBigEndian(const uint8_t bytes[32]) {
    Element out;
    bignum::FromBytes(bytes, 32, out.limb, kLimbs);
    return out;
}

// The big-endian bytes of one of the constants above.
struct ConstantBytes {
    uint8_t bytes[32];
};

ConstantBytes BytesOf(const char (&hex)[65]) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    ConstantBytes out;
    for (int i = 0; i < 32; ++i) {
        out.bytes[i] = static_cast<uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
    }
    return out;
}

Element Constant(const char (&hex)[65]) {
    return FromBigEndian(BytesOf(hex).bytes);
}

bool IsZero(const Element& a) {
    for (const uint32_t limb : a.limb) {
        if (limb != 0) return false;
    }
    return true;
}

bool Equal(const Element& a, const Element& b) {
    return std::memcmp(a.limb, b.limb, sizeof(a.limb)) == 0;
}

// Arithmetic modulo an odd 256-bit number, on values in Montgomery form (aR mod m) except
// where a name says otherwise. Every result is reduced below m again.
class Field {
  public:
    explicit Field(const char (&modulus)[65]) { bignum::SetUp(BytesOf(modulus).bytes, 32, mod_); }

    Element Modulus() const {
        Element out;
        std::memcpy(out.limb, mod_.m, sizeof(out.limb));
        return out;
    }
    bool Below(const Element& a) const { return !bignum::NotLess(a.limb, mod_.m, kLimbs); }

    Element Multiply(const Element& a, const Element& b) const {
        Element out;
        bignum::Multiply(a.limb, b.limb, mod_, out.limb);
        return out;
    }
    Element Square(const Element& a) const { return Multiply(a, a); }
    Element Add(const Element& a, const Element& b) const {
        Element out = a;
        const uint32_t carry = bignum::Add(out.limb, b.limb, kLimbs);
        if (carry != 0 || !Below(out)) bignum::Subtract(out.limb, mod_.m, kLimbs);
        return out;
    }
    Element Subtract(const Element& a, const Element& b) const {
        Element out = a;
        if (bignum::Subtract(out.limb, b.limb, kLimbs) != 0) {
            bignum::Add(out.limb, mod_.m, kLimbs);
        }
        return out;
    }
    // a^-1 for a != 0: a^(m-2), as m is prime (Montgomery form in and out).
    Element Invert(const Element& a) const {
        Element exponent = Modulus();
        const uint32_t two[kLimbs] = {2};
        bignum::Subtract(exponent.limb, two, kLimbs);
        Element out;
        bignum::Power(a.limb, exponent.limb, 32 * kLimbs, mod_, out.limb);
        return out;
    }

    // Into and out of Montgomery form, for a plain value below m.
    Element ToMontgomery(const Element& plain) const {
        Element r2;
        std::memcpy(r2.limb, mod_.r2, sizeof(r2.limb));
        return Multiply(plain, r2);
    }
    Element FromMontgomery(const Element& a) const {
        Element one;
        one.limb[0] = 1;
        return Multiply(a, one);
    }

  private:
    bignum::Modulus mod_;
};

// A point in Jacobian coordinates: (X/Z^2, Y/Z^3), the point at infinity where Z = 0. The
// coordinates are in the field's Montgomery form.
struct Point {
    Element x;
    Element y;
    Element z;
};

bool AtInfinity(const Point& point) {
    return IsZero(point.z);
}

// 2P, for a = -3 (dbl-2001-b of the Explicit-Formulas Database). The point at infinity
// doubles to itself; P-256 has no point of order 2, so no other point has Y = 0.
Point Double(const Field& f, const Point& point) {
    if (AtInfinity(point)) return point;
    const Element delta = f.Square(point.z);
    const Element gamma = f.Square(point.y);
    const Element beta = f.Multiply(point.x, gamma);
    // alpha = 3 (X - delta)(X + delta), which is 3X^2 + a Z^4 for a = -3.
    const Element product = f.Multiply(f.Subtract(point.x, delta), f.Add(point.x, delta));
    const Element alpha = f.Add(f.Add(product, product), product);
    const Element beta4 = f.Add(f.Add(beta, beta), f.Add(beta, beta));
    const Element beta8 = f.Add(beta4, beta4);
    const Element gammaSquared = f.Square(gamma);
    const Element gammaSquared4 =
        f.Add(f.Add(gammaSquared, gammaSquared), f.Add(gammaSquared, gammaSquared));
    const Element gammaSquared8 = f.Add(gammaSquared4, gammaSquared4);
    Point out;
    out.x = f.Subtract(f.Square(alpha), beta8);
    out.y = f.Subtract(f.Multiply(alpha, f.Subtract(beta4, out.x)), gammaSquared8);
    // Z3 = (Y + Z)^2 - gamma - delta = 2YZ.
    out.z = f.Subtract(f.Subtract(f.Square(f.Add(point.y, point.z)), gamma), delta);
    return out;
}

// P + Q (add-1998-cmo-2 of the Explicit-Formulas Database). The general formula fails where the two
// points share an x: for P = Q it would give infinity instead of 2P, so that case doubles; for P =
// -Q infinity is right. Either point at infinity gives the other.
Point Add(const Field& f, const Point& p, const Point& q) {
    if (AtInfinity(p)) return q;
    if (AtInfinity(q)) return p;
    const Element pz2 = f.Square(p.z);
    const Element qz2 = f.Square(q.z);
    const Element u1 = f.Multiply(p.x, qz2);  // both x over the common denominator
    const Element u2 = f.Multiply(q.x, pz2);
    const Element s1 = f.Multiply(f.Multiply(p.y, q.z), qz2);  // both y likewise
    const Element s2 = f.Multiply(f.Multiply(q.y, p.z), pz2);
    const Element h = f.Subtract(u2, u1);
    const Element r = f.Subtract(s2, s1);
    if (IsZero(h)) {
        if (IsZero(r)) return Double(f, p);
        return Point{};  // P = -Q
    }
    const Element h2 = f.Square(h);
    const Element h3 = f.Multiply(h, h2);
    const Element u1h2 = f.Multiply(u1, h2);
    Point out;
    out.x = f.Subtract(f.Subtract(f.Square(r), h3), f.Add(u1h2, u1h2));
    out.y = f.Subtract(f.Multiply(r, f.Subtract(u1h2, out.x)), f.Multiply(s1, h3));
    out.z = f.Multiply(f.Multiply(p.z, q.z), h);
    return out;
}

bool Bit(const Element& scalar, int index) {
    return ((scalar.limb[index / 32] >> (index % 32)) & 1) != 0;
}

// u1 G + u2 Q by one pass over the bits of both scalars (Shamir's trick): a doubling a bit
// and at most one addition, of G, Q or G + Q.
Point DoubleScalarMultiply(const Field& f, const Point& g, const Element& u1, const Point& q,
                           const Element& u2) {
    const Point table[4] = {Point{}, g, q, Add(f, g, q)};
    Point sum;  // infinity
    for (int bit = 32 * kLimbs - 1; bit >= 0; --bit) {
        sum = Double(f, sum);
        const int index = (Bit(u1, bit) ? 1 : 0) | (Bit(u2, bit) ? 2 : 0);
        if (index != 0) sum = Add(f, sum, table[index]);
    }
    return sum;
}

// The key as a point of the curve, or false: each coordinate below p, and y^2 = x^3 - 3x + b.
// The point at infinity has no affine coordinates, so no key can name it.
bool KeyPoint(const Field& f, const P256PublicKey& key, Point& point) {
    const Element x = FromBigEndian(key.x);
    const Element y = FromBigEndian(key.y);
    if (!f.Below(x) || !f.Below(y)) return false;
    point.x = f.ToMontgomery(x);
    point.y = f.ToMontgomery(y);
    Element one;
    one.limb[0] = 1;
    point.z = f.ToMontgomery(one);
    const Element x3 = f.Multiply(f.Square(point.x), point.x);
    const Element threeX = f.Add(f.Add(point.x, point.x), point.x);
    const Element right = f.Add(f.Subtract(x3, threeX), f.ToMontgomery(Constant(kB)));
    return Equal(f.Square(point.y), right);
}

}  // namespace

bool P256PublicKeyFromBytes(const uint8_t* bytes, size_t length, P256PublicKey& key) {
    if (length == 65 && bytes[0] == 0x04) {
        ++bytes;
        --length;
    }
    if (length != 64) return false;
    std::memcpy(key.x, bytes, 32);
    std::memcpy(key.y, bytes + 32, 32);
    return true;
}

Result VerifyP256Signature(const uint8_t digest[32], const uint8_t signature[kP256SignatureSize],
                           const P256PublicKey& key) {
    const Field field(kP);
    const Field order(kN);

    // 1 <= r, s < n, before any work.
    const Element r = FromBigEndian(signature);
    const Element s = FromBigEndian(signature + 32);
    if (IsZero(r) || IsZero(s) || !order.Below(r) || !order.Below(s)) return kBadSignature;
    Point q;
    if (!KeyPoint(field, key, q)) return kBadSignature;

    // e is the digest as a number mod n: it is below 2^256 < 2n, so one subtraction at most.
    Element e = FromBigEndian(digest);
    if (!order.Below(e)) bignum::Subtract(e.limb, order.Modulus().limb, kLimbs);

    // w = s^-1, u1 = e w, u2 = r w (mod n). w comes out in Montgomery form (s^-1 R), so its
    // Montgomery products with the plain e and r are the plain u1 and u2.
    const Element w = order.Invert(order.ToMontgomery(s));
    const Element u1 = order.Multiply(e, w);
    const Element u2 = order.Multiply(r, w);

    Point g;
    g.x = field.ToMontgomery(Constant(kGx));
    g.y = field.ToMontgomery(Constant(kGy));
    g.z = q.z;  // 1, in Montgomery form
    const Point sum = DoubleScalarMultiply(field, g, u1, q, u2);
    if (AtInfinity(sum)) return kBadSignature;

    // x(R) = X / Z^2, then taken mod n: x < p < 2n, so one subtraction at most.
    const Element zInverse = field.Invert(sum.z);
    Element x = field.FromMontgomery(field.Multiply(sum.x, field.Square(zInverse)));
    if (!order.Below(x)) bignum::Subtract(x.limb, order.Modulus().limb, kLimbs);
    return Equal(x, r) ? kOk : kBadSignature;
}

}  // namespace sfx
