#pragma once

#include <atomic>
#include <string>
#include <vector>

// Parameters: a plain value inside [min, max], its normalised 0..1 mapping and display text.
namespace oblanto {

// Mapping between the normalised (0..1) and the plain value.
struct IParamShape {
  enum class Kind { Linear, PowCurve, Exp };
  Kind kind = Kind::Linear;
  double exponent = 1.0;

  static IParamShape ShapeLinear() { return {Kind::Linear, 1.0}; }
  static IParamShape ShapePowCurve(double e) { return {Kind::PowCurve, e}; }
  static IParamShape ShapeExp() { return {Kind::Exp, 1.0}; }
};

class IParam {
 public:
  enum class Type { Double, Enum };

  // Continuous value with a step, a unit label, a group and a mapping.
  void InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                  const char* label, const char* group, IParamShape shape);
  // Percentage: label "%", linear, step 1.
  void InitPercentage(const char* name, double defaultVal, double minVal, double maxVal, const char* group);
  // Frequency: label "Hz", exponential mapping.
  void InitFrequency(const char* name, double defaultVal, double minVal, double maxVal, double step,
                     const char* group);
  // Enumeration with one text per integer value 0..n-1.
  void InitEnum(const char* name, int defaultVal, const std::vector<std::string>& texts, const char* group);

  // The plain value. Written by the thread that changes it, read by any.
  double Value() const noexcept { return mValue.load(std::memory_order_relaxed); }
  // Sets the plain value, clamped to the range. Non-finite
  // values are refused and leave the value as it was; returns whether the value was taken.
  bool Set(double plain) noexcept;
  void SetNormalized(double normalized) noexcept { Set(FromNormalized(normalized)); }
  void SetToDefault() noexcept { Set(mDefault); }

  double ToNormalized(double plain) const noexcept;
  double FromNormalized(double normalized) const noexcept;
  double GetNormalized() const noexcept { return ToNormalized(Value()); }

  // Display text of the current (or a given) value: as many decimals as the step has;
  // enumerations show their value text.
  std::string GetDisplay() const { return GetDisplay(Value()); }
  std::string GetDisplay(double plain) const;

  const std::string& GetName() const noexcept { return mName; }
  const std::string& GetLabel() const noexcept { return mLabel; }
  const std::string& GetGroup() const noexcept { return mGroup; }
  double GetMin() const noexcept { return mMin; }
  double GetMax() const noexcept { return mMax; }
  double GetStep() const noexcept { return mStep; }
  double GetDefault() const noexcept { return mDefault; }
  Type GetType() const noexcept { return mType; }
  IParamShape GetShape() const noexcept { return mShape; }
  int NDisplayTexts() const noexcept { return static_cast<int>(mTexts.size()); }
  const std::string& GetDisplayText(int i) const { return mTexts.at(static_cast<size_t>(i)); }
  int DisplayPrecision() const noexcept;

 private:
  std::string mName, mLabel, mGroup;
  double mDefault = 0.0, mMin = 0.0, mMax = 1.0, mStep = 0.001;
  Type mType = Type::Double;
  IParamShape mShape;
  std::vector<std::string> mTexts;
  std::atomic<double> mValue{0.0};
};

}  // namespace oblanto
