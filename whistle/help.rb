# Help texts that error messages elsewhere include: what each kind of
# primitive must answer, and how a game's own classes take part in
# serialization.
module FWX
  class Help
    # Without a kind: the rectangle contract every other kind builds on.
    def self.primitive_contract(kind = nil)
      case kind.to_s
      when 'label' then label_contract
      when 'sprite' then sprite_contract
      when 'line' then line_contract
      else solid_border_contract
      end
    end

    # An object is read through its methods, each of which must exist (the
    # packer asks all of them); a Hash or an entity only has the keys it uses.
    HASH_OR_ENTITY = "** A Hash or an entity needs only the keys it uses: a missing one counts as nil.\n"

    def self.label_contract
      "** A label must respond to:\n" \
        "- x, y: where the text is drawn\n" \
        "- text: the String to draw\n" \
        "- size_enum, size_px, alignment_enum, vertical_alignment_enum, font, r, g, b, a, blendmode_enum,\n" \
        "  anchor_x, anchor_y: each may answer nil for its default\n" \
        "** It may also respond to:\n" \
        "- z\n" \
        "#{HASH_OR_ENTITY}" \
        "#+begin_src ruby\n" \
        "  args.outputs.labels << { x: 640, y: 360, text: \"Hello\", size_px: 22, alignment_enum: 1 }\n" \
        "#+end_src\n"
    end

    def self.solid_border_contract
      "** A solid or a border must respond to:\n" \
        "- x, y, w, h: the rectangle\n" \
        "- r, g, b, a, blendmode_enum: each may answer nil for its default (black, opaque, alpha blending)\n" \
        "** It may also respond to:\n" \
        "- anchor_x, anchor_y\n" \
        "** A solid whose w and h are both nil is a triangle: it must respond to x, y, x2, y2, x3, y3,\n" \
        "   r, g, b, a, blendmode_enum, r2, g2, b2, a2, r3, g3, b3, a3 instead.\n" \
        "#{HASH_OR_ENTITY}" \
        "#+begin_src ruby\n" \
        "  args.outputs.solids << { x: 100, y: 100, w: 50, h: 50, r: 255, g: 0, b: 0 }\n" \
        "  args.outputs.borders << { x: 100, y: 100, w: 50, h: 50 }\n" \
        "#+end_src\n"
    end

    def self.sprite_contract
      "** A sprite must respond to:\n" \
        "- x, y, w, h: the rectangle the image fills\n" \
        "- path: the image file (or the name of a render target)\n" \
        "- angle, a, r, g, b, flip_horizontally, flip_vertically, source_x, source_y, source_w, source_h,\n" \
        "  tile_x, tile_y, tile_w, tile_h, angle_anchor_x, angle_anchor_y, anchor_x, anchor_y, blendmode_enum,\n" \
        "  scale_quality_enum, blendmode: each may answer nil for its default\n" \
        "** A sprite whose w and h are both nil is a textured triangle: it must respond to x, y, path, x2, y2,\n" \
        "   x3, y3, r, g, b, a, source_x, source_y, source_x2, source_y2, source_x3, source_y3, blendmode_enum,\n" \
        "   r2, g2, b2, a2, r3, g3, b3, a3 instead.\n" \
        "** An object of a class with ~attr_sprite~ is read from its instance variables: it has them all.\n" \
        "#{HASH_OR_ENTITY}" \
        "#+begin_src ruby\n" \
        "  args.outputs.sprites << { x: 640, y: 360, w: 64, h: 64, path: \"sprites/player.png\", angle: 45 }\n" \
        "#+end_src\n"
    end

    def self.line_contract
      "** A line must respond to:\n" \
        "- x, y, x2, y2: the two ends\n" \
        "- w, h: its size, which gives the other end when y2 is nil\n" \
        "- r, g, b, a, blendmode_enum: each may answer nil for its default (black, opaque, alpha blending)\n" \
        "#{HASH_OR_ENTITY}" \
        "#+begin_src ruby\n" \
        "  args.outputs.lines << { x: 0, y: 0, x2: 1280, y2: 720 }\n" \
        "#+end_src\n"
    end

    # The accessors a class defines with attr_accessor, written out as the
    # serialize/inspect/to_s methods it can copy.
    def self.code_for_class_attributes_as_hash(klass = nil, attributes = nil)
      name = klass ? klass.name.to_s : 'MyClass'
      names = attributes.is_a?(Array) ? attributes.map(&:to_s) : []
      names = %w[x y] if names.empty?
      pairs = names.map { |n| "#{n}: #{n}" }.join(', ')
      "#+begin_src ruby\n" \
        "  class #{name}\n" \
        "    def serialize\n" \
        "      { #{pairs} }\n" \
        "    end\n" \
        "\n" \
        "    def inspect\n" \
        "      serialize.to_s\n" \
        "    end\n" \
        "\n" \
        "    def to_s\n" \
        "      serialize.to_s\n" \
        "    end\n" \
        "  end\n" \
        "#+end_src\n"
    end

    def self.serialization_implementation_help(klass = nil)
      name = klass ? klass.name.to_s : 'MyClass'
      "* INFO: ~#{name}~ does not implement ~serialize~.\n" \
        "Objects kept in ~args.state~ are saved (~$fwx.save_state~) and shown in error reports through\n" \
        "~serialize~, which should answer a Hash of the object's attributes. Add it to ~#{name}~\n" \
        "(with ~inspect~ and ~to_s~ built on it), for example:\n" \
        "#{code_for_class_attributes_as_hash(klass)}"
    end

    def self.serialization_too_large
      "* IMPORTANT: The serialized state is longer than 20000 characters.\n" \
        "Saving and loading that much state every time is slow: keep only what you need to restore the game\n" \
        "in ~args.state~, and rebuild the rest (lookup tables, caches, sprites) when the state is loaded.\n" \
        "#+begin_src ruby\n" \
        "  def tick args\n" \
        "    args.state.tiles ||= build_tiles    # rebuilt, not saved\n" \
        "  end\n" \
        "#+end_src\n"
    end
  end
end
