# The engine's additions to String: character edits, wrapping, indenting
# and padding, and the vertical anchors of a multi-line label. String is a
# ValueType (primitive.rb).
class String
  # The interpreter's own strip, kept once: loading this file again must not
  # alias the replacement below.
  alias_method :__original_strip__, :strip unless instance_methods.include?(:__original_strip__)
  # The interpreter's paddings stay reachable under these names.
  alias_method :__original_ljust__, :ljust unless instance_methods.include?(:__original_ljust__)
  alias_method :__original_rjust__, :rjust unless instance_methods.include?(:__original_rjust__)

  # The lines of `string` wrapped at `length` characters, each ending in
  # "\n". Words are split at single spaces by the engine's split, so a run
  # of spaces gives empty words; a word longer than `length` stays whole.
  def self.wrapped_lines(string, length)
    __wrap_lines__(string, length) { |text| text.length }
  end

  # wrapped_lines with each piece's width given by the block (the console
  # counts UTF-8 characters, a String's length counts bytes).
  def self.__wrap_lines__(string, length)
    result = []
    string.each_line do |line|
      line = line.rstrip
      if yield(line) < length
        result << "#{line}\n"
        next
      end
      current = nil
      current_width = 0
      String.split(line, ' ').each do |word|
        width = yield(word)
        if current.nil?
          current = word
          current_width = width
        elsif current_width + 1 + width > length
          result << "#{current}\n"
          current = word
          current_width = width
        else
          current = "#{current} #{word}"
          current_width += 1 + width
        end
      end
      result << "#{current}\n" if current
    end
    result
  end

  # Vertical anchors of the lines of a label of `count` lines, centred on
  # the label's own anchor: 1 gives [0.5], 2 [0.0, 1.0], 3 [-0.5, 0.5, 1.5].
  def self.line_anchors(count)
    count = count.to_i
    result = []
    if count % 2 == 0
      half = count.div(2)
      half.times { |i| result << 1.0 - (half - i) }
      half.times { |i| result << (i + 1).to_f }
    else
      half = (count - 1).div(2)
      half.times { |i| result << 0.5 - (half - i) }
      result << 0.5
      half.times { |i| result << 0.5 + (i + 1) }
    end
    result
  end

  def char_byte
    return nil if empty?

    getbyte(0)
  end

  def insert_character_at(index, char)
    chars.insert(index, char).join
  end

  def excluding_character_at(index)
    c = chars
    c.delete_at(index)
    c.join
  end

  def excluding_last_character
    return '' if length <= 1

    self[0..-2]
  end

  def end_with_bang?
    self[-1] == '!'
  end

  def without_ending_bang
    return self[0..-2] if end_with_bang?

    self
  end

  def wrapped_lines(length)
    String.wrapped_lines(self, length)
  end

  def wrap(length)
    wrapped_lines(length).join.rstrip
  end

  def multiline?
    include?("\n")
  end

  # Every line but the first moved right by `amount` copies of `char`.
  def indent_lines(amount, char = ' ')
    prefix = char * amount
    result = ''
    first = true
    each_line do |line|
      result << prefix unless first
      result << line
      first = false
    end
    result
  end

  def quote
    "\"#{self}\""
  end

  def trim
    strip
  end

  def trim!
    strip!
  end

  def ltrim
    lstrip
  end

  def ltrim!
    lstrip!
  end

  def rtrim
    rstrip
  end

  def rtrim!
    rstrip!
  end

  def serialize
    self
  end

  # Always a new plain String, whatever the receiver's class.
  def strip
    String.new(__original_strip__)
  end

  # Every line moved right by `count` copies of indent_char (and a space).
  def indent(count, indent_char: '  ', pad_line_with_space: false)
    count = 0 if count < 0
    prefix = indent_char * count
    prefix += ' ' if pad_line_with_space
    result = ''
    each_line { |line| result << prefix << line }
    result
  end

  # Always a new String of the width asked for: the pad repeated and cut
  # there, as Ruby does. An empty pad could never fill the width: refused,
  # as the interpreter does.
  def ljust(width, pad = ' ')
    width = __padding_width__(width, pad)
    return String.new(self) if length >= width

    self + __padding__(width - length, pad)
  end

  def rjust(width, pad = ' ')
    width = __padding_width__(width, pad)
    return String.new(self) if length >= width

    __padding__(width - length, pad) + self
  end

  # The width as an Integer; a width or pad of another type is a TypeError,
  # as in Ruby (a Float width is cut).
  def __padding_width__(width, pad)
    raise TypeError, "no implicit conversion of #{pad.nil? ? 'nil' : pad.class} into String" unless pad.is_a?(String)
    raise ArgumentError, 'zero width padding' if pad == ''
    return width if width.is_a?(Integer)
    return width.to_i if width.is_a?(Float)
    raise TypeError, 'no implicit conversion from nil to integer' if width.nil?

    raise TypeError, "no implicit conversion of #{width.class} into Integer"
  end

  # `count` characters of `pad` repeated.
  def __padding__(count, pad)
    (pad * (count.div(pad.length) + 1))[0, count]
  end
  private :__padding__, :__padding_width__
end
