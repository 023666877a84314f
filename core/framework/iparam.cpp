/*
 * Keeps a parameter's plain value and converts it to and from the 0..1 range and to text. The
 * percentage, frequency and enumeration initialisers all go through InitDouble, which sets range,
 * step and shape before storing the default. Only the value is atomic, so initialisation must not
 * overlap with reads from another thread.
 */
#include "core/framework/iparam.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace oblanto {

void IParam::InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                        const char* label, const char* group, IParamShape shape) {
  mName = name;
  mLabel = label ? label : "";
  mGroup = group ? group : "";
  // Swapped bounds are put in order, because std::clamp is undefined when the lower bound exceeds
  // the upper.
  mMin = std::min(minVal, maxVal);
  mMax = std::max(minVal, maxVal);
  mStep = step > 0.0 ? step : 0.001;
  mType = Type::Double;
  mShape = shape;
  mTexts.clear();
  mDefault = std::clamp(defaultVal, mMin, mMax);
  mValue.store(mDefault, std::memory_order_relaxed);
}

void IParam::InitPercentage(const char* name, double defaultVal, double minVal, double maxVal, const char* group) {
  InitDouble(name, defaultVal, minVal, maxVal, 1.0, "%", group, IParamShape::ShapeLinear());
}

void IParam::InitFrequency(const char* name, double defaultVal, double minVal, double maxVal, double step,
                           const char* group) {
  InitDouble(name, defaultVal, minVal, maxVal, step, "Hz", group, IParamShape::ShapeExp());
}

void IParam::InitEnum(const char* name, int defaultVal, const std::vector<std::string>& texts, const char* group) {
  const double maxVal = texts.empty() ? 0.0 : static_cast<double>(texts.size() - 1);
  InitDouble(name, defaultVal, 0.0, maxVal, 1.0, "", group, IParamShape::ShapeLinear());
  // Must follow InitDouble, which sets the type to Double and empties the texts.
  mType = Type::Enum;
  mTexts = texts;
}

bool IParam::Set(double plain) noexcept {
  // Checked before the clamp, which would let a NaN through unchanged.
  if (!std::isfinite(plain)) return false;
  // Enumerations keep the value as given (an automated ramp passes through 0.6); readers
  // truncate it to an entry.
  mValue.store(std::clamp(plain, mMin, mMax), std::memory_order_relaxed);
  return true;
}

double IParam::ToNormalized(double plain) const noexcept {
  // An empty range, such as an enumeration with one text, would divide by zero below.
  if (!(mMax > mMin)) return 0.0;
  const double v = std::clamp(plain, mMin, mMax);
  switch (mShape.kind) {
    case IParamShape::Kind::PowCurve:
      // Inverse of the power in FromNormalized: with exponent 2 over 0..100, plain 25 gives 0.5
      // and 0.5 gives 25.
      return std::pow((v - mMin) / (mMax - mMin), 1.0 / mShape.exponent);
    case IParamShape::Kind::Exp:
      // Equal ratios take equal distances: over 20..20000, 200 maps to one third. A minimum of
      // zero or less has no usable logarithm, so the mapping turns linear.
      if (mMin > 0.0) return std::log(v / mMin) / std::log(mMax / mMin);
      return (v - mMin) / (mMax - mMin);
    case IParamShape::Kind::Linear:
    default:
      return (v - mMin) / (mMax - mMin);
  }
}

double IParam::FromNormalized(double normalized) const noexcept {
  // Returning the current value means SetNormalized leaves the parameter unchanged on a NaN.
  if (!std::isfinite(normalized)) return Value();
  const double n = std::clamp(normalized, 0.0, 1.0);
  switch (mShape.kind) {
    case IParamShape::Kind::PowCurve:
      return mMin + std::pow(n, mShape.exponent) * (mMax - mMin);
    case IParamShape::Kind::Exp:
      if (mMin > 0.0) return mMin * std::exp(n * std::log(mMax / mMin));
      return mMin + n * (mMax - mMin);
    case IParamShape::Kind::Linear:
    default:
      return mMin + n * (mMax - mMin);
  }
}

int IParam::DisplayPrecision() const noexcept {
  // As many decimals as the step has: 0.1 gives one, 1 and 10 give none.
  int decimals = 0;
  double s = mStep;
  // A step of 0.25 becomes 2.5, then 25, so two decimals. The tolerance absorbs binary rounding,
  // and the cap of six ends the loop for steps like 1/3.
  while (decimals < 6 && std::fabs(s - std::round(s)) > 1e-9 * std::max(1.0, std::fabs(s))) {
    s *= 10.0;
    ++decimals;
  }
  return decimals;
}

std::string IParam::GetDisplay(double plain) const {
  if (mType == Type::Enum) {
    // Truncates as readers do, so 1.9 shows entry 1.
    const int i = static_cast<int>(std::trunc(std::clamp(plain, mMin, mMax)));
    if (i >= 0 && i < static_cast<int>(mTexts.size())) return mTexts[static_cast<size_t>(i)];
    return std::to_string(i);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", DisplayPrecision(), plain);
  return buf;
}

}  // namespace oblanto
