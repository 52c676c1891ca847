# Entities: the factory and id counter behind args.state and new_entity.
# Open ones are in open_entity.rb, strict ones in strict_entity.rb, saving
# and loading state in serialize.rb. Runs on the simulation thread.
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

    # The counter itself, for a load that is thrown away (the check of a
    # save) to leave it as it was.
    def self.__last_id__
      @id
    end

    def self.__last_id__=(value)
      @id = value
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

    # Arrays and entity Hashes are rebuilt, anything else (a Hash without
    # entity_id among them) is kept. Walked with a stack of its own, for
    # saved state may nest deeper than the VM's calls can: what the literal
    # reader reads, this loads. Each entity takes its id as it is reached,
    # before the values below it, as one loading itself would.
    def self.parse_serialization_data(value)
      return value unless __parsed_node__?(value)

      on_stack = { value.object_id => true }
      stack = [__parse_frame__(value)]
      result = nil
      until stack.empty?
        frame = stack.last
        index = frame[2]
        if index < frame[1].length
          frame[2] = index + 1
          child = frame[1][index]
          # A live value holding itself is kept where it repeats.
          if __parsed_node__?(child) && !on_stack[child.object_id]
            on_stack[child.object_id] = true
            stack << __parse_frame__(child)
          else
            frame[3] << child
          end
          next
        end
        stack.pop
        on_stack.delete(frame[0].object_id)
        entity = frame[4]
        done = entity ? entity.__finish_load__(frame[0], frame[3]) : frame[3]
        if stack.empty?
          result = done
        else
          stack.last[3] << done
        end
      end
      result
    end

    def self.__parsed_node__?(value)
      value.is_a?(Array) || (value.is_a?(Hash) && value[:entity_id])
    end

    # [data, its values to parse, the next of them, those parsed, the entity
    # being loaded (nil for an Array)]
    def self.__parse_frame__(value)
      return [value, value, 0, [], nil] if value.is_a?(Array)

      begin
        entity = value[:entity_strict] ? new_entity_strict(value[:entity_name], value) : OpenEntity.new
        entity.__begin_load__
      rescue Exception => e
        raise __load_failure_text__(value, e)
      end
      [value, value.values, 0, [], entity]
    end

    # The engine's own keys of a loaded entity: the saved id is kept,
    # whatever a game put there (a Hash of its own with an entity_id loads
    # as an entity with that id); links that are no Hash are dropped with a
    # log line; and a link is followed only where its two saved values are
    # the same value, so a load never puts one property's value in
    # another's place (saves made before the links were refreshed at every
    # save can hold stale ones). Yields each followed link.
    def self.__checked_load_keys__(data, fresh_id)
      refs = data[:entity_keys_by_ref]
      if !refs.nil? && !refs.is_a?(Hash)
        __log_load_note__("its ~entity_keys_by_ref~ #{__excerpt__(refs.inspect)} is not a Hash; it was ignored")
        refs = nil
      end
      refs&.each do |other, main|
        next if other == :entity_keys_by_ref || main == :entity_keys_by_ref
        next unless data.key?(other) && data.key?(main) && __same_value__?(data[other], data[main])

        yield other, main
      end
      data[:entity_id] || fresh_id
    end

    # True when a and b are one value exactly as their texts say: the same
    # classes all the way down (1 is not 1.0), Floats by sign and value
    # (0.0 is not -0.0, NaN is NaN), Hashes pair by pair in order. == says
    # yes to the first two and no to the last. Walked with a stack of its
    # own, for saved values may nest deeper than the VM's calls can.
    def self.__same_value__?(a, b)
      pairs = [a, b]
      seen = {}
      until pairs.empty?
        y = pairs.pop
        x = pairs.pop
        return false unless x.class == y.class

        case x
        when Float
          same = x.nan? ? y.nan? : x == y && (x != 0 || 1.0 / x == 1.0 / y)
          return false unless same
        when Array, Hash
          next if x.equal?(y)

          key = [x.object_id, y.object_id]
          next if seen[key]

          seen[key] = true
          return false unless x.length == y.length

          xs = x.is_a?(Hash) ? x.keys + x.values : x
          ys = y.is_a?(Hash) ? y.keys + y.values : y
          xs.each_index { |i| pairs << xs[i] << ys[i] }
        else
          return false unless x == y
        end
      end
      true
    end

    # The check of a save loads it back and throws it away: what that load
    # notes is not about anything loaded.
    def self.__quietly__
      was = @quiet
      @quiet = true
      yield
    ensure
      @quiet = was
    end

    def self.__log_load_note__(text)
      return if @quiet

      message = "* WARNING: A loaded entity's saved data was not as the engine writes it: #{text}."
      $fwx.respond_to?(:log_warn) ? $fwx.log_warn(message) : log_warn(message)
    end

    # At most `limit` characters of `text`, cut in the middle with a note.
    def self.__excerpt__(text, limit = 200)
      return text if text.length <= limit

      half = limit.idiv(2)
      "#{text[0, half]} ... (#{text.length - limit} characters left out) ... #{text[-half, half]}"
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

    # The data is quoted cut: a big save would otherwise bury the reason
    # under its own text.
    def self.__load_failure_text__(data, e)
      "* ERROR:\nFailed to load entity data from:\n\n#+begin_src\n#{__excerpt__(data.to_s, 2000)}\n#+end_src\n\n" \
        "The save data looks to be corrupt.\n\n** INNER EXCEPTION:\n#{e}"
    end
  end
end
