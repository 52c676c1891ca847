# The engine's additions to Array, and the replacements of map, reject and
# + that games and the runtime itself use. The loops take the length once
# and read each element when they reach it (nil past a shrunken end), so a
# block may change the array. Array includes FWX::Primitive's
# ConversionCapabilities (primitive.rb) and, here, ArrayDeprecated.

# Old Array names: removed ones raise a guidance text, renamed ones forward
# after a warning logged once.
module ArrayDeprecated
  ANY_INTERSECTS_RECT_REMOVED = "* ERROR:\n" \
                                "~Array#any_intersects_rect?~ (with an \"s\") has been removed.\n" \
                                "Use ~Array#any_intersect_rect?~ instead (remove the \"s\").\n" \
                                "\n" \
                                "* NOTE:\n" \
                                "Ruby's naming convention is to *never* include the \"s\" for\n" \
                                "interrogative method names (methods that end with a ?). It\n" \
                                "doesn't sound grammatically correct, but that has been the\n" \
                                "rule for a long time (and why intersects_rect? has been deprecated).\n"

  VALUE_DEPRECATED = "* WARNING:\n" \
                     "~Array#value~ has been deprecated. Use ~Array#at~.\n"

  # The same primitive as an Array and as a Hash, for each "!" name. A
  # Hash triangle is drawn as a solid (it has x3), so its example uses solid!.
  BANG_EXAMPLES = {
    solid: ['[100, 100, 80, 80, 255, 0, 0]', '{ x: 100, y: 100, w: 80, h: 80, r: 255, g: 0, b: 0 }', 'solid!'],
    border: ['[100, 100, 80, 80, 255, 0, 0]', '{ x: 100, y: 100, w: 80, h: 80, r: 255, g: 0, b: 0 }', 'border!'],
    sprite: ['[100, 100, 80, 80, "sprites/square/blue.png"]',
             '{ x: 100, y: 100, w: 80, h: 80, path: "sprites/square/blue.png" }', 'sprite!'],
    label: ['[100, 100, "Hello"]', '{ x: 100, y: 100, text: "Hello" }', 'label!'],
    line: ['[100, 100, 180, 180]', '{ x: 100, y: 100, x2: 180, y2: 180 }', 'line!'],
    triangle: ['[100, 100, 140, 180, 180, 100]', '{ x: 100, y: 100, x2: 140, y2: 180, x3: 180, y3: 100 }',
               'solid!']
  }.freeze

  def self.bang_unsupported_text(name)
    array_example, hash_example, hash_call = BANG_EXAMPLES[name]
    "\n" \
    "* INFO: ~Array##{name}!~ isn't supported.\n" \
    "~Array~ does not support the new ~#{name}!~ function. You'll need to convert this array to a ~Hash~ first.\n" \
    "Here's an example of how you'd perform this conversion:\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    args.outputs.primitives << #{array_example}.#{name}!\n" \
    "  end\n" \
    "#+end_src\n" \
    "#+begin_src ruby\n" \
    "  def tick args\n" \
    "    args.outputs.primitives << #{hash_example}.#{hash_call}\n" \
    "  end\n" \
    "#+end_src\n"
  end

  def any_intersects_rect?(*_args)
    raise ANY_INTERSECTS_RECT_REMOVED
  end

  # The native Array#value, defined on Array itself, answers before this.
  def value(*args)
    log_once(:array_value_deprecated, VALUE_DEPRECATED)
    at(*args)
  end

  # Arrays do not answer the Hash bang primitives: each says how to convert.
  %i[triangle solid sprite label line border].each do |name|
    define_method(:"#{name}!") do |*_args|
      raise ArrayDeprecated.bang_unsupported_text(name)
    end
  end
end

class Array
  include ArrayDeprecated

  # The interpreter's own methods, kept once: loading this file again must
  # not alias the replacements below.
  alias_method :__original_add__, :+ unless instance_methods.include?(:__original_add__)
  alias_method :__original_map__, :map unless instance_methods.include?(:__original_map__)
  alias_method :__original_product__, :product unless instance_methods.include?(:__original_product__)

  alias push_back push
  alias pop_back pop
  alias push_front unshift
  alias pop_front shift

  def self.reject_nil(array)
    array.reject { |e| e.nil? }
  end

  def self.reject_falsey(array)
    array.reject { |e| !e }
  end

  def reject_nil
    Array.reject_nil(self)
  end

  def reject_false
    Array.reject_falsey(self)
  end

  def reject_falsey
    Array.reject_falsey(self)
  end

  # A Ruby loop, not the native Array.map: a `return` inside a block that a
  # native runs would leave only the block.
  def map(&block)
    return __original_map__ unless block

    n = length
    result = []
    i = 0
    while i < n
      result << block.call(self[i])
      i += 1
    end
    result
  end

  def reject(&block)
    return to_enum(:reject) unless block

    n = length
    result = []
    i = 0
    while i < n
      e = self[i]
      result << e unless block.call(e)
      i += 1
    end
    result
  end

  # The interpreter's reject, by each; its enumerator goes by this name.
  def __original_reject__(&block)
    return to_enum(:__original_reject__) unless block

    result = []
    each { |e| result << e unless block.call(e) }
    result
  end

  # Without a block every pair [x, y]; with one, the block's results for
  # (x, y, last of self, last of other), flattened. Two or more others are
  # the interpreter's product of them all, as before.
  def product(*others, &block)
    return __original_product__(*others, &block) if others.length > 1

    other = others.empty? ? self : others[0]
    result = []
    if block
      last = self.last
      other_last = other.last
      each do |x|
        row = []
        other.each { |y| row << block.call(x, y, last, other_last) }
        result << row
      end
      return result.flatten
    end
    each do |x|
      other.each { |y| result << [x, y] }
    end
    result
  end

  def serialize
    self
  end

  def to_a_pairs
    each_slice(2).to_a
  end

  def pairs_to_hash
    Hash[self]
  end

  # The block's results for (row index, column index, value) of every cell.
  def map_2d(&block)
    result = []
    rows = length
    i = 0
    while i < rows
      row = self[i]
      cols = row.length
      j = 0
      while j < cols
        result << block.call(i, j, row[j])
        j += 1
      end
      i += 1
    end
    result
  end

  def filter_map_2d(&block)
    result = []
    rows = length
    i = 0
    while i < rows
      row = self[i]
      cols = row.length
      j = 0
      while j < cols
        r = block.call(i, j, row[j])
        result << r if r
        j += 1
      end
      i += 1
    end
    result
  end

  def any_intersect_rect?(other, tolerance = 0.1)
    n = length
    i = 0
    while i < n
      return true if self[i].intersect_rect?(other, tolerance)

      i += 1
    end
    false
  end

  # sample is the engine's random gem's own (nil for an empty Array, else an
  # element drawn from Random::DEFAULT, or n of them): replays rely on its
  # exact sequence, and games on its count and generator arguments.

  def rest
    self[1..-1]
  end

  def +(other)
    return __original_add__(other) if other.is_a?(Array)
    return __original_add__(other.to_a) if other.is_a?(Enumerable)

    raise_with_caller("* ERROR:\n" \
                      "#{other.class} doesn't look like an Array.\n" \
                      "\n" \
                      "#{other}\n\n" \
                      "Attempted to invoke :+ against something that doesn't look like an Array (it's a(n) " \
                      "#{other.class}). Did you mean to use << instead of :+? The :<< function adds a single item, " \
                      "while the :+ function adds multiple items and expects an Array.\n" \
                      "\n", nil)
  end

  def include_any?(*values)
    values.any? { |v| include?(v) }
  end

  def map_with_index(*args, &block)
    return map.with_index(*args) unless block

    n = length
    result = []
    i = 0
    while i < n
      result << block.call(self[i], i)
      i += 1
    end
    result
  end

  # A new Array; inner Arrays and Hashes are copied too.
  def copy
    n = length
    result = []
    i = 0
    while i < n
      e = self[i]
      result << (e.is_a?(Array) || e.is_a?(Hash) ? e.copy : e)
      i += 1
    end
    result
  end

  def second
    at(1)
  end

  def third
    at(2)
  end

  def sum(&block)
    n = length
    total = 0
    i = 0
    while i < n
      total += block ? block[self[i]] : self[i]
      i += 1
    end
    total
  end
end
