# The engine's additions to Hash.
module FWX
  # Filled by geometry.rb, which loads later.
  module Geometry
  end
end

class Hash
  # Every geometry instance method and collision native, with the Hash as
  # the first shape.
  include FWX::Geometry

  # The old kind readers (h.solid ...), on every Hash and on Hash itself.
  include HashDeprecated
  extend HashDeprecated

  # The interpreter's own merges, kept once: loading this file again must
  # not alias the replacements below.
  alias_method :__original_merge__, :merge unless instance_methods.include?(:__original_merge__)
  alias_method :__original_merge__!, :merge! unless instance_methods.include?(:__original_merge__!)

  def serialize
    self
  end

  def to_hash
    self
  end

  def as_hash
    self
  end

  # New Hashes of a kind (the receiver is left as it is), then with extra.
  def to_label(extra = nil)
    __to_kind__(:label, extra)
  end

  def to_solid(extra = nil)
    __to_kind__(:solid, extra)
  end

  def to_border(extra = nil)
    __to_kind__(:border, extra)
  end

  def to_line(extra = nil)
    __to_kind__(:line, extra)
  end

  def to_sprite(extra = nil)
    __to_kind__(:sprite, extra)
  end

  # The receiver marked with a kind, extra merged into it; returns it.
  def label!(extra = nil)
    __kind__!(:label, extra)
  end

  def solid!(extra = nil)
    __kind__!(:solid, extra)
  end

  def border!(extra = nil)
    __kind__!(:border, extra)
  end

  def line!(extra = nil)
    __kind__!(:line, extra)
  end

  def sprite!(extra = nil)
    __kind__!(:sprite, extra)
  end

  def rect
    return self[:rect] if key?(:rect)
    return self if key?(:w) || key?(:h)

    nil
  end

  def new_entity(entity_type, &block)
    FWX::Entity.new_entity(entity_type, self, block)
  end

  def new_entity_strict(entity_type, &block)
    FWX::Entity.new_entity_strict(entity_type, self, block)
  end

  def pretty_format(indent = ' ')
    Hash.pretty_format(self, indent)
  end

  # The edges of a rect; a missing size gives nil, a stored edge wins.
  def left
    return self[:left] if key?(:left)
    return nil unless key?(:x)

    self[:x]
  end

  def right
    return self[:right] if key?(:right)
    return nil unless key?(:w)

    self[:x] + self[:w]
  end

  def bottom
    return self[:bottom] if key?(:bottom)
    return nil unless key?(:y)

    self[:y]
  end

  def top
    return self[:top] if key?(:top)
    return nil unless key?(:h)

    self[:y] + self[:h]
  end

  def rect_shift_right(n)
    shift_rect(n, 0)
  end

  def rect_shift_up(n)
    shift_rect(0, n)
  end

  # A new Hash moved left and down by the fractions ax of w and ay of h.
  def anchor_rect(ax, ay)
    merge(x: x - w * ax, y: y - h * ay)
  end

  def associate(opts = nil)
    h = to_hash.merge(opts || {})
    block_given? ? yield(h) : h
  rescue Exception => e
    # The object extensions bring the report; until then the error stands.
    raise e unless respond_to?(:raise_immediately, true)

    raise_immediately(e, :associate, opts)
  end

  # Anything answering as_hash merges as that Hash. A Hash goes straight to
  # the interpreter's merge: the primitives merge on every tick.
  def merge(other, &block)
    return __original_merge__(other, &block) if other.is_a?(Hash)

    __original_merge__(Hash.__as_hash_argument__(other), &block)
  end

  def merge!(other, &block)
    return __original_merge__!(other, &block) if other.is_a?(Hash)

    __original_merge__!(Hash.__as_hash_argument__(other), &block)
  end

  # The Hash an argument merges as; one that has none is refused as Ruby
  # refuses it.
  def self.__as_hash_argument__(other)
    return other.as_hash if other.respond_to?(:as_hash)

    described = other.nil? || other == true || other == false ? other.inspect : other.class.to_s
    raise TypeError, "no implicit conversion of #{described} into Hash"
  end

  # A deep copy: inner Arrays and Hashes, keys and values, are copied too.
  def copy
    result = {}
    each do |k, v|
      k = k.copy if k.is_a?(Array) || k.is_a?(Hash)
      v = v.copy if v.is_a?(Array) || v.is_a?(Hash)
      result[k] = v
    end
    result
  end

  # A new Hash: other's entries, the receiver's winning.
  def into(other)
    return other.merge(self) if other.is_a?(Hash)

    super
  end

  def <<(other)
    merge!(other)
    self
  end

  def >>(other)
    other.merge!(self)
    other
  end

  def to_sf
    "#{Hash[map { |k, v| [k, v.to_sf] }]}".gsub('"', '')
  end

  # The block's results for (key, inner key, inner value) of every entry
  # whose value is truthy.
  def map_2d(&block)
    result = []
    each do |key, value|
      next unless value

      value.each { |inner_key, inner_value| result << block.call(key, inner_key, inner_value) }
    end
    result
  end

  def each_2d(&block)
    each do |key, value|
      next unless value

      value.each { |inner_key, inner_value| block.call(key, inner_key, inner_value) }
    end
    []
  end

  def clear!
    clear
  end

  # A new Hash, moved by dx and dy (a missing x or y counts as 0).
  def shift_rect(dx, dy)
    merge(x: (x || 0) + dx, y: (y || 0) + dy)
  end

  # The kind the outputs draw a Hash as: its own :primitive_marker, else
  # guessed from its keys.
  def primitive_marker
    return self[:primitive_marker] if key?(:primitive_marker)
    return :label if key?(:text)
    return :sprite if key?(:path)
    return :solid if key?(:x3)
    return :line if key?(:x2)

    nil
  end

  def __to_kind__(kind, extra)
    h = merge(primitive_marker: kind)
    extra ? h.merge(extra) : h
  end

  def __kind__!(kind, extra)
    self[:primitive_marker] = kind
    merge!(extra) if extra
    self
  end

  # The text of a Hash one entry a line, inner Hashes indented under their key.
  def self.pretty_format(hash, indent = ' ')
    lines = []
    hash.each do |k, v|
      key_text = __pretty_format_value__(k, indent, false)
      value_text = __pretty_format_value__(v, indent, true).indent_lines(key_text.length + 4, indent)
      lines << "#{indent}#{indent}#{key_text} => #{value_text}"
    end
    "{\n" + lines.join(",\n").indent_lines(2, indent) + "\n}"
  end

  def self.__pretty_format_value__(v, indent, value)
    return ":#{v}" if v.is_a?(Symbol)
    return "\"#{v}\"" if v.is_a?(String)
    return v.to_s unless value
    return 'nil' if v.nil?
    return v.pretty_format(indent) if v.is_a?(Hash)

    v.to_s
  end
end
