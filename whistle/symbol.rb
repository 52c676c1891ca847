# The engine's additions to Symbol: text questions answered for its name.
# Symbol is a ValueType (primitive.rb).
class Symbol
  def include?(other)
    to_s.include?(other)
  end

  def end_with?(*suffixes)
    to_s.end_with?(*suffixes)
  end

  def start_with?(*prefixes)
    to_s.start_with?(*prefixes)
  end

  def end_with_bang?
    to_s.end_with_bang?
  end

  def without_ending_bang
    to_s.without_ending_bang.to_sym
  end

  # A String, not a Symbol.
  def gsub(*args, &block)
    to_s.gsub(*args, &block)
  end
end
