# Entities: the attribute bags behind args.state and new_entity (open ones
# take any property at first use and share the accessor they define; strict
# ones are fixed when their type is first made), the id counter, the
# instance-variable serializer, and saving and loading state as the text of
# a Ruby Hash literal. Runs on the simulation thread.
module FWX
  # Filled by geometry.rb, which loads later; entities include it.
  module Geometry
  end

  # Factory and id counter of both kinds of entity.
  class Entity
    @id = 0

    def self.id!
      @id += 1
    end

    def self.__reset_id__!
      @id = 0
    end

    # A loaded entity keeps its saved id; later ids must not repeat it.
    def self.__see_id__(id)
      @id = id if id.is_a?(Integer) && id > @id
    end

    def self.strict_entities
      @strict_entities ||= {}
    end

    def self.new_entity(entity_type, init_hash = nil, block = nil)
      entity = OpenEntity.new(entity_type)
      entity.__attribute_hash__[:entity_type] = entity_type
      entity.__attribute_hash__[:created_at] = Kernel.tick_count
      entity.__attribute_hash__[:global_created_at] = Kernel.global_tick_count
      init_hash.each { |k, v| entity.__attribute_hash__[k] = v } if init_hash
      block.call(entity) if block
      entity
    end

    def self.new_entity_strict(entity_type, init_hash = nil, block = nil)
      klass = strict_entities[entity_type]
      unless klass
        init_hash ||= {}
        prototype = new_entity(entity_type, init_hash, block)
        keys = init_hash.keys
        prototype.__attribute_hash__.each_key { |k| keys << k unless init_hash.key?(k) }
        klass = Class.new(StrictEntity)
        keys.each { |k| klass.send(:attr_accessor, k) }
        strict_entities[entity_type] = klass
      end
      klass.new(entity_type, init_hash, block)
    end

    def self.parse_serialization_data(value)
      if value.is_a?(Hash) && value[:entity_id] && value[:entity_strict]
        new_entity_strict(value[:entity_name], value).load_entity_data!(value)
      elsif value.is_a?(Hash) && value[:entity_id]
        OpenEntity.new.load_entity_data!(value)
      elsif value.is_a?(Array)
        value.map { |v| parse_serialization_data(v) }
      else
        value
      end
    end

    HASH_RENAMED_HELP = "* WARNING:\n" \
                        "Entity#hash has been renamed to Entity#as_hash so as not to clober Object#hash.\n" \
                        "Use Entity#as_hash to get the entity's attributes as a Hash; Entity#hash now\n" \
                        "returns the object's hash number, as it does for every other object."

    ATTRIBUTES_ASSIGNMENT_ERROR = '* ERROR: You cannot use the property ~attributes~ for an object under ' \
                                  '~args.state~ because it would overwrite ~Object::attributes~. ' \
                                  'Please pick a different property name.'

    # Shared by open and strict entities: which keys hold the same object,
    # each later key pointing at the first one.
    def self.__keys_by_ref__(pairs)
      groups = {}
      order = []
      pairs.each do |k, v|
        next if v.is_a?(Symbol) || v.is_a?(Integer) || v.is_a?(Float) || v.is_a?(String)

        id = v.object_id
        unless groups[id]
          groups[id] = []
          order << id
        end
        groups[id] << k
      end
      refs = {}
      order.each do |id|
        keys = groups[id]
        next if keys.length < 2

        keys[1..-1].each { |k| refs[k] = keys[0] }
      end
      refs
    end

    def self.__load_failure_text__(data, e)
      "* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n#{data}\n#+end_src\n\n" \
        "The save data looks to be corrupt.\n\n** INNER EXCEPTION:\n#{e}"
    end
  end

  # The open attribute bag: a missing property reads as nil and its first
  # read or write defines a real accessor on this class, for every entity.
  class OpenEntity
    include FWX::Geometry

    attr_accessor :__touched__, :__contains_array_indexers__

    RESERVED_KEYS = [:entity_id, :entity_type, :__thrash_count__, :entity_name, :created_at,
                     :global_created_at].freeze

    CONSOLE_HIDDEN_KEYS = [:entity_id, :entity_name, :entity_keys_by_ref, :entity_type, :created_at,
                           :global_created_at, :__thrash_count__].freeze

    OPERATOR_NAMES = [:+, :-, :/, :*].freeze

    alias_method :__original_eq_eq__, :== unless method_defined?(:__original_eq_eq__)

    def self.parse_serialization_data(value)
      Entity.parse_serialization_data(value)
    end

    def initialize(name = nil)
      @__attributes__ = { entity_id: Entity.id! }
      @__attributes__[:entity_name] = name if name
      @__attributes__[:entity_keys_by_ref] = {}
      return unless $nil_punning_trace_enabled

      trace = caller.map { |line| "** #{line}" }.join("\n")
      text = "* INFO: OpenEntity#new invocation occurred (trace_nil_punning!)\n#{trace}"
      $fwx ? $fwx.log_info(text) : log_info(text)
    end

    # The attribute Hash itself, without the array-indexer note.
    def __attribute_hash__
      @__attributes__
    end

    def __reserved_keys__
      RESERVED_KEYS
    end

    def as_hash
      if @__contains_array_indexers__ && !@__array_indexers_noted__
        @__array_indexers_noted__ = true
        log_important("* IMPORTANT:\nThis dynamic entity contains array indexers. You may want to use attributes " \
                      'instead of the hash function to exclude reserved keys which are not numeric.')
      end
      @__attributes__
    end

    def attributes
      @__attributes__.reject { |k, _| RESERVED_KEYS.include?(k) }
    end

    def attributes=(*)
      raise Entity::ATTRIBUTES_ASSIGNMENT_ERROR
    end

    def entity_id
      @__attributes__[:entity_id]
    end

    def merge(*opts)
      @__attributes__.merge(*opts)
    end

    def hash
      log_once(:hash_renamed_to_as_hash, Entity::HASH_RENAMED_HELP)
      super
    end

    def ==(other)
      return true if __original_eq_eq__(other)
      return entity_id == other if other.is_a?(Numeric)

      nil
    end

    def new_entity(entity_type, init_hash = nil, &block)
      Entity.new_entity(entity_type, init_hash, block)
    end

    def new_entity_strict(entity_type, init_hash = nil, &block)
      Entity.new_entity_strict(entity_type, init_hash, block)
    end

    def created_at_elapsed
      Kernel.tick_count - @__attributes__[:created_at]
    end

    def global_created_at_elapsed
      Kernel.global_tick_count - @__attributes__[:global_created_at]
    end

    def old?
      lifetime = @__attributes__[:lifetime]
      return false unless lifetime.is_a?(Numeric)

      created_at_elapsed > lifetime
    end

    def new?(tick_count_override = nil)
      (tick_count_override || Kernel.tick_count) - @__attributes__[:created_at] == 0
    end

    def set!(key, value)
      if key.is_a?(Array)
        key.each { |k| @__attributes__[k.to_sym] = value }
      else
        @__attributes__[key.to_sym] = value
      end
      value
    end

    def clear!
      @__attributes__.clear
      self
    end

    def inspect
      @__attributes__.inspect
    end

    def _inspect(recur_list = nil)
      recur_list ? @__attributes__._inspect(recur_list) : @__attributes__.inspect
    end

    def to_s
      update_entity_keys_by_ref
      @__attributes__.to_s
    end

    # `seen` keeps an entity that holds itself from being walked for ever.
    def __delete_thrash_count__!(seen = {})
      return nil if seen[object_id]

      seen[object_id] = true
      @__attributes__.delete(:__thrash_count__)
      @__attributes__.each_value do |v|
        v.__delete_thrash_count__!(seen) if v.respond_to?(:__delete_thrash_count__!)
      end
      nil
    end

    def update_entity_keys_by_ref
      @__attributes__[:entity_keys_by_ref] = {}
      @__attributes__[:entity_keys_by_ref] = Entity.__keys_by_ref__(@__attributes__)
    end

    def load_entity_data!(data)
      @__attributes__[:entity_id] = Entity.id!
      data.each { |k, v| @__attributes__[k] = Entity.parse_serialization_data(v) }
      refs = data[:entity_keys_by_ref]
      refs.each { |other, main| @__attributes__[other] = @__attributes__[main] } if refs.is_a?(Hash)
      Entity.__see_id__(@__attributes__[:entity_id])
      self
    rescue Exception => e
      raise Entity.__load_failure_text__(data, e)
    end

    def autocomplete_methods
      result = []
      queue = []
      @__attributes__.each_key { |k| queue << [k] unless CONSOLE_HIDDEN_KEYS.include?(k) }
      until queue.empty?
        path = queue.shift
        result << path.join('.')
        value = self
        path.each { |k| value = value.send(k) }
        next unless value.respond_to?(:as_hash)

        value.as_hash.each_key do |k|
          queue << (path + [k]) if k.is_a?(Symbol) && !CONSOLE_HIDDEN_KEYS.include?(k)
        end
      end
      result
    end

    def method_missing(name, *args, &block)
      text = name.to_s
      if block || OPERATOR_NAMES.include?(name) || args.length > 2 || text.end_with?('!') || text.end_with?('?')
        return super
      end

      if name == :[] && args.length == 1
        key = args[0]
        value = @__attributes__[key]
        __arm_nil_punning__(value, key) if value.nil? || value == false
        return value
      end

      if name == :[]= && args.length == 2
        key = args[0]
        current = @__attributes__[key]
        @__contains_array_indexers__ = true if (current.nil? || current == false) && key.is_a?(Integer)
        @__attributes__[key] = args[1]
        return args[1]
      end

      return __get_hash_property__(name) if args.empty?
      return __set_hash_property__(name, args) if args.length == 1 && text.include?('=')

      nil
    end

    def __get_hash_property__(name)
      OpenEntity.send(:define_method, name) do
        @__touched__ = true
        value = @__attributes__[name]
        if (value.nil? || value == false) && !$nil_punning_disabled
          value.unassign_method_missing if value.respond_to?(:unassign_method_missing)
          __arm_nil_punning__(value, name)
        end
        value
      end
      send(name)
    end

    def __set_hash_property__(name, args)
      key = name.to_s.delete('=').to_sym
      OpenEntity.send(:define_method, name) do |value|
        @__touched__ = true
        if value.nil? && !$nil_punning_disabled && value.respond_to?(:unassign_method_missing)
          value.unassign_method_missing
        end
        @__attributes__[key] = value
      end
      send(name, args[0])
      args[0]
    end

    private

    # Hands a nil or false read to nil punning, when the engine has it.
    def __arm_nil_punning__(value, name)
      return unless value.respond_to?(:assign_method_missing)

      thrash_counter = (@__attributes__[:__thrash_count__] ||= {})
      value.assign_method_missing(@__attributes__, name, thrash_counter)
    end
  end

  # The fixed-shape entity: attributes are instance variables with accessors
  # that its type's own subclass declares.
  class StrictEntity
    include FWX::Geometry

    attr_accessor :entity_id, :entity_name, :entity_strict, :created_at, :created_at_elapsed,
                  :global_created_at_elapsed, :entity_type, :entity_keys_by_ref

    def self.parse_serialization_data(value)
      Entity.parse_serialization_data(value)
    end

    def initialize(name, init_hash = nil, block = nil)
      @entity_id = Entity.id!
      @entity_name = name
      @entity_type = name
      @created_at = Kernel.tick_count
      # The creation tick; the method of this name computes the time since.
      @global_created_at_elapsed = Kernel.global_tick_count
      @entity_strict = true
      @entity_keys_by_ref = {}
      init_hash.each { |k, v| instance_variable_set("@#{k}", v) } if init_hash
      block.call(self) if block
    end

    def []=(key, value)
      send("#{key}=", value)
    end

    def set!(key, value)
      send("#{key}=", value)
    end

    def [](key)
      send(key)
    end

    def as_hash
      self
    end

    def to_hash
      update_entity_keys_by_ref
      __instance_variable_hash__
    end

    def inspect
      to_hash.inspect
    end

    def to_s
      update_entity_keys_by_ref
      to_hash.to_s
    end

    def clear!
      instance_variables.each { |iv| instance_variable_set(iv, nil) }
      self
    end

    def is_a?(klass)
      Entity.strict_entities[klass] || super
    end

    def created_at_elapsed
      Kernel.tick_count - @created_at
    end

    def global_created_at_elapsed
      Kernel.global_tick_count - @global_created_at_elapsed
    end

    def hash
      log_once(:hash_renamed_to_as_hash, Entity::HASH_RENAMED_HELP)
      super
    end

    def attributes=(*)
      raise Entity::ATTRIBUTES_ASSIGNMENT_ERROR
    end

    def __delete_thrash_count__!(_seen = nil)
      nil
    end

    def update_entity_keys_by_ref
      @entity_keys_by_ref = {}
      @entity_keys_by_ref = Entity.__keys_by_ref__(__instance_variable_hash__)
    end

    def load_entity_data!(data)
      self[:entity_id] = Entity.id!
      data.each do |k, v|
        self.class.send(:attr_accessor, k) unless respond_to?(k)
        self[k] = Entity.parse_serialization_data(v)
      end
      refs = data[:entity_keys_by_ref]
      refs.each { |other, main| self[other] = self[main] } if refs.is_a?(Hash)
      Entity.__see_id__(@entity_id)
      self
    rescue Exception => e
      raise Entity.__load_failure_text__(data, e)
    end

    def method_missing(name, *_args, &_block)
      raise "* ERROR:\n" \
            "The *strict* entity with name :#{@entity_name} doesn't have the property #{name}. When converting\n" \
            "an open entity to a strict one, every property must be defined when the strict entity is\n" \
            "created: give it in the init Hash or set it in the block of ~new_entity_strict~.\n\n" \
            "Make sure#{name} is defined within args.state.new_entity_strict(:#{@entity_name}) do ... end."
    end

    private

    def __instance_variable_hash__
      result = {}
      instance_variables.each { |iv| result[iv.to_s[1..-1].to_sym] = instance_variable_get(iv) }
      result
    end
  end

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

  class Runtime
    # Saving args.state to game_state.txt (and a time-stamped copy) as the
    # text of a Ruby Hash literal, and loading it back.
    module SaveStateLoadState
      SERIALIZATION_TOO_LARGE_HELP = "* IMPORTANT: The serialized state is longer than 20000 characters.\n" \
                                     'Saving and loading that much state every time is slow; keep only what ' \
                                     "you need to restore the game\nin ~args.state~, and rebuild the rest " \
                                     'when the state is loaded.'

      def save_state
        state = @args.state
        serialize_state("game_state_#{Time.now.to_i}.txt", state)
        serialize_state('game_state.txt', state)
      end

      # Without a saved file the current state stays as it is.
      def load_state
        state = deserialize_state('game_state.txt')
        return nil if state.nil?

        @args.state = state
      end

      def serialize_state(file_or_state, state = nil)
        if file_or_state.is_a?(String)
          file = file_or_state
        else
          file = nil
          state = file_or_state
        end
        state.__delete_thrash_count__! if state.respond_to?(:__delete_thrash_count__!)
        text = state.is_a?(FWX::OpenEntity) ? state.as_hash.to_s : state.to_s
        if file
          write_file(file, text)
          log_info("State with length of #{text.length} saved to file #{file}.")
        end
        if text.length > 20_000
          $serialize_state_serialization_too_large = true
          log_important(__serialization_too_large_help__)
        end
        text
      end

      def deserialize_state(file_or_serialization, _ = nil)
        data = file_or_serialization
        begin
          text = file_or_serialization
          if text.is_a?(String) && (text[0] == '{' || text[0] == '[')
            data = text
          else
            data = read_file(text)
            if data.nil?
              name = text.to_s.strip
              data = text unless name.end_with?('.txt') || name.end_with?('.dat') || name.end_with?('.rb')
            end
          end
          return nil if data.nil?

          value = __eval_literal_data__(data)
          result = OpenEntity.parse_serialization_data(value)
          tick_count = value.is_a?(Hash) ? value[:tick_count] : nil
          Kernel.tick_count = tick_count if tick_count
          result
        rescue Exception => e
          raise e.class, "Failed to eval: #{data}. #{e}.\nSerialization data may be corrupt."
        end
      end

      def parse_serialization_data(value)
        Entity.parse_serialization_data(value)
      end

      private

      def __eval_literal_data__(data)
        if FWX.const_defined?(:Codegen) && FWX::Codegen.respond_to?(:eval_hash)
          FWX::Codegen.eval_hash(data)
        else
          LiteralReader.read(data.to_s)
        end
      end

      def __serialization_too_large_help__
        if FWX.const_defined?(:Help) && FWX::Help.respond_to?(:serialization_too_large)
          FWX::Help.serialization_too_large
        else
          SERIALIZATION_TOO_LARGE_HELP
        end
      end
    end

    include SaveStateLoadState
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
