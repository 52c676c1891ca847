# Documentation of the runtime ($fwx, args.fwx).
module RuntimeDocs
  def docs_method_sort_order
    %i[docs_class docs_reset docs_calcstringbox docs_file_access docs_speedup docs_export_state]
  end

  def docs_class
    <<~'DOCS'
      * FWX::Runtime
      The runtime is the engine's own object, reached as ~args.fwx~ or ~$fwx~. It runs your ~tick~,
      reads and writes files, measures text and controls the simulation.
      #+begin_src ruby
        def tick args
          args.outputs.labels << { x: 10, y: 710, text: "engine #{args.fwx.version}" }
        end
      #+end_src
    DOCS
  end

  def docs_reset
    <<~'DOCS'
      * ~reset~
      Starts the game over: a fresh ~args.state~ and the tick count back at 0. Define ~reset~ in your
      game to clean up your own objects first; a seed makes random numbers repeat.
      #+begin_src ruby
        def reset args
          puts "the game is being reset"
        end

        $fwx.reset seed: 100
      #+end_src
    DOCS
  end

  def docs_calcstringbox
    <<~'DOCS'
      * ~calcstringbox~
      Answers the width and height a text takes with a size and a font.
      #+begin_src ruby
        def tick args
          w, h = args.fwx.calcstringbox("Score: 100", size_enum: 2)
          args.outputs.borders << { x: 10, y: 700 - h, w: w, h: h }
        end
      #+end_src
    DOCS
  end

  def docs_file_access
    <<~'DOCS'
      * Files: ~read_file~, ~write_file~, ~append_file~, ~list_files~, ~stat_file~, ~delete_file~
      Paths are relative to the game folder. ~read_file~ answers nil for a missing file.
      #+begin_src ruby
        $fwx.write_file "data/score.txt", "100"
        score = ($fwx.read_file("data/score.txt") || "0").to_i
        $fwx.list_files "data"
      #+end_src
    DOCS
  end

  def docs_speedup
    <<~'DOCS'
      * ~speedup!~ and ~slowmo!~
      Runs the simulation several times per frame, or once every few frames, to test a game faster or
      slower. 1 is normal speed.
      #+begin_src ruby
        $fwx.speedup! 4
        $fwx.slowmo! 2
        $fwx.speedup! 1
      #+end_src
    DOCS
  end

  def docs_export_state
    <<~'DOCS'
      * ~export_state!~
      Writes ~args.state~ to a file under =logs/exceptions/= so you can look at it later.
      #+begin_src ruby
        $fwx.export_state!
      #+end_src
    DOCS
  end
end

module FWX
  class Runtime
    extend Docs
    extend RuntimeDocs
  end
end
