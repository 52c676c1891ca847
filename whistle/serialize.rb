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
end

module FWX
  module Serialize
    # One inspect under way keeps one list of the Arrays and Hashes it is
    # inside: an object's instance variables are inspected by the
    # interpreter, which starts an Array's or Hash's inspect afresh, so a
    # cycle through one ran until the stack overflowed.
    def self.__inspect__(value)
      list = @__inspect_list__
      return value._inspect(list) if list

      @__inspect_list__ = list = {}
      begin
        value._inspect(list)
      ensure
        @__inspect_list__ = nil
      end
    end
  end
end

# Inspect text is what saved state is made of, so only a real cycle may be
# cut short as "[...]" or "{...}": a value that two places share is written
# out in both (the interpreter's own versions marked every repeat).
class Array
  def inspect
    FWX::Serialize.__inspect__(self)
  end
  alias to_s inspect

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
  def inspect
    FWX::Serialize.__inspect__(self)
  end
  alias to_s inspect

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
