# The engine's additions to Module and Class: the attribute registry (the
# grid and the layout declare their fields with it), the attr_fwx mixin
# switch, and aliasing once. Runs on the simulation thread.
class Module
  # Names given to attr, in order and each once, held by the class object
  # itself; a reader and a writer are defined for each. Answers the names
  # of the methods defined, so `private attr :x` works.
  def attr(*names)
    list = (@__fwx_attributes__ ||= [])
    names.each { |n| list << n.to_sym }
    list.uniq!
    attr_accessor(*names)
  end

  def attributes
    @__fwx_attributes__ || []
  end

  def attr_fwx
    include AttrFWX unless include?(AttrFWX)
    nil
  end
end

class Class
  def serialize
    to_s
  end

  def defaults_alias_method_once
    { new_method_name: :original_method, target_method_name: :method }
  end

  # Aliases new to target unless FWX::Outputs already has a method of the
  # new name.
  def alias_method_once(opts = {})
    opts = defaults_alias_method_once.merge(opts)
    new_name = opts[:new_method_name]
    return nil if FWX::Outputs.instance_methods.include?(new_name)

    alias_method new_name, opts[:target_method_name]
    nil
  end
end
