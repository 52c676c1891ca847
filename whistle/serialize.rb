# The instance-variable serializer, and saving and loading state as the
# text of a Ruby Hash literal (read back without evaluating code).
module FWX
  # Instance variables as a Hash of plain values, for saving and inspecting.
  module Serialize
    def serialize
      result = {}
      instance_variables.each do |iv|
        value = instance_variable_get(iv)
        next if value.nil? || value == false

        key = iv.to_s[1..-1].delete('=').to_sym
        result[key] = if value.is_a?(ValueType)
                        value
                      elsif value.is_a?(Enumerable)
                        value.to_a
                      elsif value.respond_to?(:serialize)
                        value.serialize
                      else
                        value.to_s
                      end
      end
      result
    end

    def inspect
      serialize.to_s
    end
  end

  # Reads text that may hold nothing but literal data (Hashes, Arrays,
  # Symbols, Strings, numbers, true, false, nil): saved state is data, and
  # nothing in it is ever run. Used until the compiler's own literal
  # evaluator is there.
  class LiteralReader
    IDENT_START = ('a'..'z').to_a + ('A'..'Z').to_a + ['_']
    IDENT_REST = IDENT_START + ('0'..'9').to_a
    DIGITS = ('0'..'9').to_a
    OPERATOR_SYMBOLS = ['[]=', '[]', '<=>', '===', '==', '=~', '!=', '!~', '<<', '>>', '<=', '>=', '**', '+@', '-@',
                       '+', '-', '*', '/', '%', '<', '>', '!', '&', '|', '^', '~'].freeze
    ESCAPES = { 'n' => "\n", 't' => "\t", 'r' => "\r", 'e' => "\e", 's' => ' ', 'a' => "\a", 'b' => "\b",
                'f' => "\f", 'v' => "\v", '0' => "\0" }.freeze

    def self.read(text)
      new(text).read_all
    end

    def initialize(text)
      @s = text
      @i = 0
    end

    def read_all
      value = nil
      loop do
        __skip_space__(true)
        break if @i >= @s.length

        value = __value__
        __skip_space__(false)
        break if @i >= @s.length

        c = @s[@i]
        __fail__("unexpected '#{c}'") unless c == "\n" || c == ';'
        @i += 1
      end
      value
    end

    private

    def __fail__(message)
      line = 1
      col = 0
      k = 0
      while k < @i && k < @s.length
        if @s[k] == "\n"
          line += 1
          col = 0
        else
          col += 1
        end
        k += 1
      end
      raise "* EXCEPTION: Invalid hash.\nline #{line}:#{col}: #{message}\n"
    end

    def __skip_space__(newlines)
      while @i < @s.length
        c = @s[@i]
        if c == ' ' || c == "\t" || c == "\r" || (newlines && (c == "\n" || c == ';'))
          @i += 1
        elsif c == '#'
          @i += 1 while @i < @s.length && @s[@i] != "\n"
        else
          break
        end
      end
    end

    def __peek__
      @s[@i]
    end

    def __expect__(c)
      __fail__("expected '#{c}'") unless __peek__ == c
      @i += 1
    end

    def __value__
      c = __peek__
      __fail__('unexpected end of input') if c.nil?
      return __hash__ if c == '{'
      return __array__ if c == '['
      return __string__('"') if c == '"'
      return __string__("'") if c == "'"
      return __symbol__ if c == ':'
      return __number__ if DIGITS.include?(c) || ((c == '-' || c == '+') && DIGITS.include?(@s[@i + 1]))

      word = __identifier__
      return nil if word == 'nil'
      return true if word == 'true'
      return false if word == 'false'

      __fail__(word.empty? ? "unexpected '#{c}'" : "disallowed name '#{word}'")
    end

    def __identifier__
      start = @i
      @i += 1 while @i < @s.length && IDENT_REST.include?(@s[@i])
      @s[start...@i]
    end

    def __hash__
      __expect__('{')
      result = {}
      loop do
        __skip_space__(true)
        if __peek__ == '}'
          @i += 1
          return result
        end
        key = __hash_key__
        __skip_space__(true)
        result[key] = __value__
        __skip_space__(true)
        c = __peek__
        if c == ','
          @i += 1
        elsif c == '}'
          @i += 1
          return result
        else
          __fail__(c.nil? ? "unterminated Hash, expected '}'" : "unexpected '#{c}' in Hash")
        end
      end
    end

    # A key followed by "=>", or the short forms `name:` and `"name":`.
    def __hash_key__
      start = @i
      if IDENT_START.include?(__peek__)
        word = __identifier__
        if __peek__ == ':' && @s[@i + 1] != ':'
          @i += 1
          return word.to_sym
        end
        @i = start
      end
      key = __value__
      if key.is_a?(String) && __peek__ == ':' && @s[@i + 1] != ':'
        @i += 1
        return key.to_sym
      end
      __skip_space__(true)
      __fail__("expected '=>' in Hash") unless @s[@i, 2] == '=>'
      @i += 2
      key
    end

    def __array__
      __expect__('[')
      result = []
      loop do
        __skip_space__(true)
        if __peek__ == ']'
          @i += 1
          return result
        end
        result << __value__
        __skip_space__(true)
        c = __peek__
        if c == ','
          @i += 1
        elsif c == ']'
          @i += 1
          return result
        else
          __fail__(c.nil? ? "unterminated Array, expected ']'" : "unexpected '#{c}' in Array")
        end
      end
    end

    def __symbol__
      __expect__(':')
      c = __peek__
      return __string__(c).to_sym if c == '"' || c == "'"

      if IDENT_START.include?(c)
        name = __identifier__
        c = __peek__
        if c == '?' || c == '!' || (c == '=' && @s[@i + 1] != '>' && @s[@i + 1] != '=' && @s[@i + 1] != '~')
          name += c
          @i += 1
        end
        return name.to_sym
      end
      OPERATOR_SYMBOLS.each do |op|
        next unless @s[@i, op.length] == op

        @i += op.length
        return op.to_sym
      end
      __fail__("unexpected '#{c}' after ':'")
    end

    def __number__
      start = @i
      @i += 1 if __peek__ == '-' || __peek__ == '+'
      __digits__
      float = false
      if __peek__ == '.' && DIGITS.include?(@s[@i + 1])
        float = true
        @i += 1
        __digits__
      end
      if (__peek__ == 'e' || __peek__ == 'E') &&
         (DIGITS.include?(@s[@i + 1]) || ((@s[@i + 1] == '-' || @s[@i + 1] == '+') && DIGITS.include?(@s[@i + 2])))
        float = true
        @i += 2
        __digits__
      end
      text = @s[start...@i].delete('_')
      float ? text.to_f : text.to_i
    end

    def __digits__
      @i += 1 while @i < @s.length && (DIGITS.include?(@s[@i]) || @s[@i] == '_')
    end

    def __string__(quote)
      __expect__(quote)
      out = ''
      loop do
        c = __peek__
        __fail__('unterminated string meets end of file') if c.nil?
        @i += 1
        return out if c == quote

        if c == '#' && quote == '"' && ['{', '$', '@'].include?(__peek__)
          __fail__('string interpolation is not allowed')
        elsif c != '\\'
          out << c
        elsif quote == "'"
          n = __peek__
          if n == "'" || n == '\\'
            out << n
            @i += 1
          else
            out << c
          end
        else
          out << __escape__
        end
      end
    end

    def __escape__
      c = __peek__
      __fail__('unterminated string meets end of file') if c.nil?
      @i += 1
      return ESCAPES[c] if ESCAPES.key?(c) && !(c == '0' && DIGITS.include?(__peek__))
      return __hex_escape__ if c == 'x'
      return __unicode_escape__ if c == 'u'
      return __octal_escape__(c) if c >= '0' && c <= '7'

      c
    end

    def __hex_escape__
      start = @i
      @i += 1 while @i < @s.length && @i - start < 2 && __hex_digit__?(@s[@i])
      __fail__('invalid hex escape') if @i == start
      @s[start...@i].to_i(16).chr
    end

    def __octal_escape__(first)
      text = first
      while text.length < 3 && @i < @s.length && @s[@i] >= '0' && @s[@i] <= '7'
        text += @s[@i]
        @i += 1
      end
      (text.to_i(8) & 0xff).chr
    end

    def __unicode_escape__
      if __peek__ == '{'
        @i += 1
        out = ''
        loop do
          @i += 1 while __peek__ == ' '
          break if __peek__ == '}'

          start = @i
          @i += 1 while @i < @s.length && __hex_digit__?(@s[@i])
          __fail__('invalid Unicode escape') if @i == start
          out << __utf8__(@s[start...@i].to_i(16))
        end
        @i += 1
        return out
      end
      start = @i
      @i += 1 while @i < @s.length && @i - start < 4 && __hex_digit__?(@s[@i])
      __fail__('invalid Unicode escape') unless @i - start == 4
      __utf8__(@s[start...@i].to_i(16))
    end

    def __hex_digit__?(c)
      DIGITS.include?(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')
    end

    def __utf8__(cp)
      __fail__('invalid Unicode codepoint') if cp > 0x10FFFF
      return cp.chr if cp < 0x80
      if cp < 0x800
        return (0xC0 | (cp >> 6)).chr + (0x80 | (cp & 0x3F)).chr
      end
      if cp < 0x10000
        return (0xE0 | (cp >> 12)).chr + (0x80 | ((cp >> 6) & 0x3F)).chr + (0x80 | (cp & 0x3F)).chr
      end

      (0xF0 | (cp >> 18)).chr + (0x80 | ((cp >> 12) & 0x3F)).chr + (0x80 | ((cp >> 6) & 0x3F)).chr +
        (0x80 | (cp & 0x3F)).chr
    end
  end
end

# Inspect text is what saved state is made of, so only a real cycle may be
# cut short as "[...]" or "{...}": a value that two places share is written
# out in both (the interpreter's own versions marked every repeat).
class Array
  def _inspect(recur_list)
    size = self.size
    return '[]' if size == 0
    return '[...]' if recur_list[object_id]

    recur_list[object_id] = true
    parts = []
    i = 0
    while i < size
      parts << self[i]._inspect(recur_list)
      i += 1
    end
    recur_list.delete(object_id)
    "[#{parts.join(', ')}]"
  end
end

class Hash
  def _inspect(recur_list)
    return '{}' if size == 0
    return '{...}' if recur_list[object_id]

    recur_list[object_id] = true
    parts = []
    each { |k, v| parts << "#{k._inspect(recur_list)}=>#{v._inspect(recur_list)}" }
    recur_list.delete(object_id)
    "{#{parts.join(', ')}}"
  end
end
