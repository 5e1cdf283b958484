<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>BlendThread</name>
    <message>
        <source>the job needs four lens records</source>
        <translation>任务需要四个镜头记录</translation>
    </message>
    <message>
        <source>the job needs four decoded photos</source>
        <translation>任务需要四张已解码的照片</translation>
    </message>
    <message>
        <source>the stitch failed: %1</source>
        <translation>拼接失败：%1</translation>
    </message>
    <message>
        <source>the stitch failed</source>
        <translation>拼接失败</translation>
    </message>
</context>
<context>
    <name>CPUTabWidget</name>
    <message>
        <source>Project</source>
        <translation>方案</translation>
    </message>
    <message>
        <source>source list</source>
        <translation>源图像列表文件</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Stitching in progress</source>
        <translation>正在拼接</translation>
    </message>
    <message>
        <source>Source image file error</source>
        <translation>源图像文件错误</translation>
    </message>
    <message>
        <source>%1 source paths given, 4 needed</source>
        <translation>给出了 %1 个源图像路径，需要 4 个</translation>
    </message>
    <message>
        <source>Calibration file error</source>
        <translation>标定文件错误</translation>
    </message>
    <message>
        <source>calibration file %1: %2</source>
        <translation>标定文件 %1: %2</translation>
    </message>
    <message>
        <source>Output file error</source>
        <translation>输出文件错误</translation>
    </message>
    <message>
        <source>Image %1 does not exist</source>
        <translation>%1 图像不存在</translation>
    </message>
    <message>
        <source>Image does not exist</source>
        <translation>图像不存在</translation>
    </message>
    <message>
        <source>Image %1 could not be decoded</source>
        <translation>%1 图像解码失败</translation>
    </message>
    <message>
        <source>Image decoding failed</source>
        <translation>图像解码失败</translation>
    </message>
    <message>
        <source>Image sizes differ</source>
        <translation>图像尺寸不一致</translation>
    </message>
    <message>
        <source>%1 is %2 x %3, %4 is %5 x %6</source>
        <translation>%1 为 %2 x %3，%4 为 %5 x %6</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>内存不足</translation>
    </message>
    <message>
        <source>Output file could not be written</source>
        <translation>输出文件写入失败</translation>
    </message>
    <message>
        <source>Stitching failed</source>
        <translation>拼接失败</translation>
    </message>
    <message>
        <source>Image size does not fit the calibration</source>
        <translation>图像尺寸与标定不符</translation>
    </message>
    <message>
        <source>the stitch needs about %1 MiB, this machine (or the process&apos;s limit) leaves %2 MiB</source>
        <translation>拼接需要约 %1 MiB，本机（或进程的限制）只剩 %2 MiB</translation>
    </message>
</context>
<context>
    <name>CalibrationFile</name>
    <message>
        <source>%1 is not a finite number</source>
        <translation>%1 不是有限的数</translation>
    </message>
    <message>
        <source>%1 %2 is beyond +-360 degrees</source>
        <translation>%1 %2 超出 +-360 度</translation>
    </message>
    <message>
        <source>fov %1 is outside (0, 360)</source>
        <translation>fov %1 不在 (0, 360) 之内</translation>
    </message>
    <message>
        <source>fov %1 cannot reach the neighbouring lenses 90 degrees away (at least 90)</source>
        <translation>fov %1 够不到相隔 90 度的相邻镜头（至少为 90）</translation>
    </message>
    <message>
        <source>%1 %2 is beyond +-10</source>
        <translation>%1 %2 超出 +-10</translation>
    </message>
    <message>
        <source>the radial terms %1, %2, %3 fold back (the radius stops rising at %4 of the field)</source>
        <translation>径向系数 %1、%2、%3 发生回折（半径在视场的 %4 处不再增大）</translation>
    </message>
    <message>
        <source>calibration size %1 x %2 is outside 1..65535</source>
        <translation>标定尺寸 %1 x %2 不在 1..65535 之内</translation>
    </message>
    <message>
        <source>shift %1, %2 is larger than the photo</source>
        <translation>偏移 %1, %2 比照片还大</translation>
    </message>
    <message>
        <source>crop box %1..%2 x %3..%4 is empty or inverted</source>
        <translation>裁剪框 %1..%2 x %3..%4 为空或颠倒</translation>
    </message>
    <message>
        <source>crop box %1..%2 x %3..%4 lies far outside the %5 x %6 photo</source>
        <translation>裁剪框 %1..%2 x %3..%4 远在 %5 x %6 的照片之外</translation>
    </message>
    <message>
        <source>the file is too short to hold a lens count</source>
        <translation>文件太短，放不下镜头数</translation>
    </message>
    <message>
        <source>the file holds %1 lenses, not 4</source>
        <translation>文件含有 %1 个镜头，而不是 4 个</translation>
    </message>
    <message>
        <source>the file ends inside the record of lens %1</source>
        <translation>文件在镜头 %1 的记录中间结束</translation>
    </message>
    <message>
        <source>lens %1: %2</source>
        <translation>镜头 %1: %2</translation>
    </message>
    <message>
        <source>calibration file</source>
        <translation>标定文件</translation>
    </message>
    <message>
        <source>%1 bytes after the %2 of the calibration were ignored</source>
        <translation>标定数据的 %2 字节之后的 %1 字节已被忽略</translation>
    </message>
    <message>
        <source>cannot write %1: the records cannot be encoded</source>
        <translation>无法写入 %1: 记录无法编码</translation>
    </message>
    <message>
        <source>not JSON: %1 at byte %2</source>
        <translation>不是 JSON: 第 %2 字节处 %1</translation>
    </message>
    <message>
        <source>the JSON root is an array, not an object with a &quot;lenses&quot; array</source>
        <translation>JSON 的根是数组，而不是带 &quot;lenses&quot; 数组的对象</translation>
    </message>
    <message>
        <source>no &quot;lenses&quot; array</source>
        <translation>没有 &quot;lenses&quot; 数组</translation>
    </message>
    <message>
        <source>lens %1 is not an object</source>
        <translation>镜头 %1 不是对象</translation>
    </message>
    <message>
        <source>lens %1: %2 missing or not a number</source>
        <translation>镜头 %1: %2 缺失或不是数</translation>
    </message>
    <message>
        <source>lens %1: %2 is too large</source>
        <translation>镜头 %1: %2 过大</translation>
    </message>
    <message>
        <source>lens %1: %2 missing or not a whole number</source>
        <translation>镜头 %1: %2 缺失或不是整数</translation>
    </message>
    <message>
        <source>it holds %1 entries separated by &apos;;&apos;, not 4</source>
        <translation>其中有 %1 个以 &apos;;&apos; 分隔的条目，而不是 4 个</translation>
    </message>
    <message>
        <source>it names no photo %1 (its entry is empty)</source>
        <translation>其中没有照片 %1（该条目为空）</translation>
    </message>
    <message>
        <source>source list</source>
        <translation>源图像列表文件</translation>
    </message>
</context>
<context>
    <name>Gyro</name>
    <message>
        <source>the orientation record cannot be read: %1</source>
        <translation>无法读取姿态记录: %1</translation>
    </message>
    <message>
        <source>%1 holds an orientation record only outside its comment segment (in an EXIF field or the image data), which is not trusted</source>
        <translation>%1 只在注释段之外（EXIF 字段或图像数据中）含有姿态记录，这样的记录不可信</translation>
    </message>
    <message>
        <source>%1 holds no orientation record (HH,HH,HH,HH,HH,HH,HH,HH in a comment segment)</source>
        <translation>%1 不含姿态记录（注释段中的 HH,HH,HH,HH,HH,HH,HH,HH）</translation>
    </message>
    <message>
        <source>Can&apos;t analyze picture.</source>
        <translation>无法分析图像。</translation>
    </message>
    <message>
        <source>levelling needs an %1 x %2 picture, got %3 x %4</source>
        <translation>水平校正需要 %1 x %2 的图像，得到的是 %3 x %4</translation>
    </message>
    <message>
        <source>memory not enough!</source>
        <translation>内存不足！</translation>
    </message>
</context>
<context>
    <name>HuginProject</name>
    <message>
        <source>unreadable field &apos;%1&apos;</source>
        <translation>无法读取的字段 &apos;%1&apos;</translation>
    </message>
    <message>
        <source>unterminated quote in field %1</source>
        <translation>字段 %1 的引号没有结束</translation>
    </message>
    <message>
        <source>the calibration holds %1 lenses, not 4</source>
        <translation>标定含有 %1 个镜头，而不是 4 个</translation>
    </message>
    <message>
        <source>photo size %1 x %2 or panorama size %3 x %4 is not positive</source>
        <translation>照片尺寸 %1 x %2 或全景图尺寸 %3 x %4 不是正数</translation>
    </message>
    <message>
        <source>%1 photo names given, 4 needed</source>
        <translation>给出了 %1 个照片名，需要 4 个</translation>
    </message>
    <message>
        <source>lens %1: %2</source>
        <translation>镜头 %1: %2</translation>
    </message>
    <message>
        <source>photo name with a quote or a line break: %1</source>
        <translation>照片名含有引号或换行: %1</translation>
    </message>
    <message>
        <source>lens %1: the crop box is empty on a %2 x %3 photo</source>
        <translation>镜头 %1: 在 %2 x %3 的照片上裁剪框为空</translation>
    </message>
    <message>
        <source>lens %1: its radial polynomial turns back before the edge of the circle; Hugin&apos;s lens model cannot follow it</source>
        <translation>镜头 %1: 其径向多项式在圆的边缘之前回折；Hugin 的镜头模型无法跟随</translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation>第 %1 行: %2</translation>
    </message>
    <message>
        <source>the project holds %1 images; a calibration describes exactly 4 lenses, one image each</source>
        <translation>项目含有 %1 张图像；标定正好描述 4 个镜头，每个镜头一张图像</translation>
    </message>
    <message>
        <source>%1 links to a missing image (%2)</source>
        <translation>%1 指向不存在的图像（%2）</translation>
    </message>
    <message>
        <source>the field %1 is missing</source>
        <translation>缺少字段 %1</translation>
    </message>
    <message>
        <source>%1 is not a number: %2</source>
        <translation>%1 不是数: %2</translation>
    </message>
    <message>
        <source>image %1: %2</source>
        <translation>图像 %1: %2</translation>
    </message>
    <message>
        <source>a %1 lens (f%2); only circular fisheye lenses (f2) can be imported</source>
        <translation>%1 镜头（f%2）；只能导入圆形鱼眼镜头（f2）</translation>
    </message>
    <message>
        <source>%1 = %2 (%3) has no counterpart in the calibration</source>
        <translation>%1 = %2（%3）在标定中没有对应项</translation>
    </message>
    <message>
        <source>photo size %1 x %2 is not a positive whole number of pixels</source>
        <translation>照片尺寸 %1 x %2 不是正整数个像素</translation>
    </message>
    <message>
        <source>field of view v%1 is out of range</source>
        <translation>视场 v%1 超出范围</translation>
    </message>
    <message>
        <source>the crop S (the fisheye circle&apos;s box) is missing</source>
        <translation>缺少裁剪 S（鱼眼圆的外框）</translation>
    </message>
    <message>
        <source>the crop S%1 is not a box left,right,top,bottom</source>
        <translation>裁剪 S%1 不是 左,右,上,下 形式的框</translation>
    </message>
    <message>
        <source>the radial polynomial (a%1 b%2 c%3) turns back before the edge of the crop circle; the calibration cannot follow it</source>
        <translation>径向多项式（a%1 b%2 c%3）在裁剪圆的边缘之前回折；标定无法跟随</translation>
    </message>
    <message>
        <source>more than %1 fields in one image line</source>
        <translation>一个图像行中的字段超过 %1 个</translation>
    </message>
    <message>
        <source>line %1: the project holds more than 4 images; a calibration describes exactly 4 lenses, one image each</source>
        <translation>第 %1 行: 项目含有超过 4 张图像；标定正好描述 4 个镜头，每个镜头一张图像</translation>
    </message>
</context>
<context>
    <name>ImageLoader</name>
    <message>
        <source>%1 is not a photo that can be decoded (%2)</source>
        <translation>%1 不是可以解码的照片（%2）</translation>
    </message>
    <message>
        <source>%1 claims %2 x %3 pixels, more than the limit of %4 megapixels (sides up to %5)</source>
        <translation>%1 声称有 %2 x %3 像素，超过 %4 百万像素的上限（边长至多 %5）</translation>
    </message>
    <message>
        <source>%1 cannot be decoded (%2)</source>
        <translation>%1 无法解码（%2）</translation>
    </message>
    <message>
        <source>%1 is damaged or truncated (%2)</source>
        <translation>%1 已损坏或被截断（%2）</translation>
    </message>
    <message>
        <source>not enough memory for %1</source>
        <translation>内存不足，放不下 %1</translation>
    </message>
    <message>
        <source>not enough memory to decode %1</source>
        <translation>内存不足，无法解码 %1</translation>
    </message>
    <message>
        <source>%1 cannot be decoded: %2</source>
        <translation>%1 无法解码: %2</translation>
    </message>
    <message>
        <source>%1 is %2 bytes, more than any photo (at most %3 bytes)</source>
        <translation>%1 有 %2 字节，超过任何照片的大小（至多 %3 字节）</translation>
    </message>
    <message>
        <source>the photos are %1 x %2 pixels; a stitch needs at least %3 on each side</source>
        <translation>照片为 %1 x %2 像素；拼接要求每边至少 %3 像素</translation>
    </message>
    <message>
        <source>the photos are %1 x %2 pixels, but the lenses were calibrated on %3 x %4 photos: a stitch takes photos of that shape (the same photos, or scaled)</source>
        <translation>照片为 %1 x %2 像素，但镜头是在 %3 x %4 的照片上标定的: 拼接只接受这一形状的照片（相同尺寸或等比缩放）</translation>
    </message>
    <message>
        <source>the photos are %1 x %2 pixels, less than 1/%5 of the %3 x %4 the lenses were calibrated on</source>
        <translation>照片为 %1 x %2 像素，不到镜头标定所用 %3 x %4 的 1/%5</translation>
    </message>
</context>
<context>
    <name>JpegEncoder</name>
    <message>
        <source>no picture to encode</source>
        <translation>没有要编码的图像</translation>
    </message>
    <message>
        <source>JPEG encoder: %1</source>
        <translation>JPEG 编码器: %1</translation>
    </message>
    <message>
        <source>PNG encoder: %1</source>
        <translation>PNG 编码器: %1</translation>
    </message>
    <message>
        <source>TIFF encoder: %1</source>
        <translation>TIFF 编码器: %1</translation>
    </message>
</context>
<context>
    <name>NadirPatch</name>
    <message>
        <source>the nadir patch colour &apos;%1&apos; is not of the form #RRGGBB</source>
        <translation>天底补片颜色 &apos;%1&apos; 不是 #RRGGBB 形式</translation>
    </message>
    <message>
        <source>the nadir patch %1 is larger than 16384 pixels on a side</source>
        <translation>天底补片 %1 的边长超过 16384 像素</translation>
    </message>
    <message>
        <source>the nadir patch %1 cannot be read as an image</source>
        <translation>天底补片 %1 无法作为图像读取</translation>
    </message>
</context>
<context>
    <name>Output</name>
    <message>
        <source>no picture to save</source>
        <translation>没有要保存的图像</translation>
    </message>
    <message>
        <source>cannot save %1: unknown image type</source>
        <translation>无法保存 %1: 未知的图像类型</translation>
    </message>
    <message>
        <source>no output file</source>
        <translation>没有输出文件</translation>
    </message>
    <message>
        <source>cannot save %1: no suffix names an image type (one of %2)</source>
        <translation>无法保存 %1: 没有表示图像类型的后缀（%2 之一）</translation>
    </message>
    <message>
        <source>cannot save %1: unknown image type &apos;%2&apos; (one of %3)</source>
        <translation>无法保存 %1: 未知的图像类型 &apos;%2&apos;（应为 %3 之一）</translation>
    </message>
    <message>
        <source>cannot save %1: %2</source>
        <translation>无法保存 %1: %2</translation>
    </message>
    <message>
        <source>no image to annotate</source>
        <translation>没有要写入元数据的图像</translation>
    </message>
    <message>
        <source>cannot read back the annotated image</source>
        <translation>无法读回写入元数据后的图像</translation>
    </message>
    <message>
        <source>cannot add the 360 metadata: %1</source>
        <translation>无法写入 360 元数据: %1</translation>
    </message>
    <message>
        <source>cannot read %1</source>
        <translation>无法读取 %1</translation>
    </message>
    <message>
        <source>%1 is not a readable image</source>
        <translation>%1 不是可读的图像</translation>
    </message>
    <message>
        <source>no panorama to save</source>
        <translation>没有要保存的全景图</translation>
    </message>
    <message>
        <source>the quality must be between 1 and 100, not %1</source>
        <translation>质量必须在 1 到 100 之间，而不是 %1</translation>
    </message>
    <message>
        <source>the size must be twice as wide as high, from 512 x 256 to %1 x %2, not %3 x %4</source>
        <translation>尺寸的宽度必须是高度的两倍，从 512 x 256 到 %1 x %2，而不是 %3 x %4</translation>
    </message>
    <message>
        <source>the depth must be 8 or 16 bits per channel, not %1</source>
        <translation>位深必须是每通道 8 或 16 位，而不是 %1</translation>
    </message>
    <message>
        <source>16 bits per channel need a TIFF output (.tif or .tiff)</source>
        <translation>每通道 16 位需要 TIFF 输出（.tif 或 .tiff）</translation>
    </message>
</context>
<context>
    <name>RefineJob</name>
    <message>
        <source>seam</source>
        <translation>接缝</translation>
    </message>
    <message>
        <source>top cap</source>
        <translation>顶部极区</translation>
    </message>
    <message>
        <source>bottom cap</source>
        <translation>底部极区</translation>
    </message>
    <message>
        <source>lenses %1-%2 %3</source>
        <translation>镜头 %1-%2 %3</translation>
    </message>
    <message>
        <source>too few matches (%1, %2, %3 and %4 on lenses 0 to 3; at least %5 each are needed): the photos have too little detail in the overlaps or do not fit the calibration</source>
        <translation>匹配点太少(镜头 0 到 3 分别为 %1、%2、%3 和 %4;每个镜头至少需要 %5 个):照片的重叠区细节太少,或与标定不符</translation>
    </message>
    <message>
        <source>the refined calibration is not better than the input (median %1 -&gt; %2, 95th percentile %3 -&gt; %4 panorama pixels)</source>
        <translation>优化后的标定不比输入更好(中位数 %1 -&gt; %2,95 百分位 %3 -&gt; %4 全景像素)</translation>
    </message>
    <message>
        <source>the solution is unstable: two halves of the matches disagree by %1 degrees and %2 pixels</source>
        <translation>解不稳定:两半匹配点得到的结果相差 %1 度和 %2 像素</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>a shot needs four photos</source>
        <translation>一次拍摄需要四张照片</translation>
    </message>
    <message>
        <source>%1 is %2 x %3, the shot&apos;s other photos %4 x %5</source>
        <translation>%1 为 %2 x %3,而该拍摄的其他照片为 %4 x %5</translation>
    </message>
    <message>
        <source>shot %1: %2</source>
        <translation>拍摄 %1:%2</translation>
    </message>
    <message>
        <source>shot %1 read</source>
        <translation>已读取拍摄 %1</translation>
    </message>
    <message>
        <source>shot %1: %2 matches</source>
        <translation>拍摄 %1:%2 个匹配点</translation>
    </message>
    <message>
        <source>the refined lens %1 is not a usable calibration: %2</source>
        <translation>优化后的镜头 %1 不是可用的标定:%2</translation>
    </message>
    <message>
        <source>%1: %2 matches</source>
        <translation>%1:%2 个匹配点</translation>
    </message>
    <message>
        <source> (too little texture here: this overlap adds little)</source>
        <translation>(此处纹理太少:该重叠区贡献很小)</translation>
    </message>
    <message>
        <source>reprojection error before: median %1, 95th percentile %2 panorama pixels</source>
        <translation>优化前重投影误差:中位数 %1,95 百分位 %2 全景像素</translation>
    </message>
    <message>
        <source>reprojection error after:  median %1, 95th percentile %2 panorama pixels</source>
        <translation>优化后重投影误差:中位数 %1,95 百分位 %2 全景像素</translation>
    </message>
    <message>
        <source>largest change: %1 degrees of angle, %2 degrees of field of view, %3 pixels of centre</source>
        <translation>最大变化:角度 %1 度,视场 %2 度,中心 %3 像素</translation>
    </message>
    <message>
        <source>took %1 s matching, %2 s solving</source>
        <translation>匹配用时 %1 秒,求解用时 %2 秒</translation>
    </message>
</context>
<context>
    <name>SafeFile</name>
    <message>
        <source>a folder</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>a FIFO</source>
        <translation>FIFO</translation>
    </message>
    <message>
        <source>a device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>a socket</source>
        <translation>套接字</translation>
    </message>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 不存在</translation>
    </message>
    <message>
        <source>cannot open %1: %2</source>
        <translation>无法打开 %1: %2</translation>
    </message>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 不是普通文件</translation>
    </message>
    <message>
        <source>%1 is %2, not a regular file</source>
        <translation>%1 是%2，不是普通文件</translation>
    </message>
    <message>
        <source>an empty path names no file</source>
        <translation>空路径不指向任何文件</translation>
    </message>
    <message>
        <source>%1 is %2 bytes, more than any %3 (at most %4 bytes)</source>
        <translation>%1 有 %2 字节，%3不会这么大（至多 %4 字节）</translation>
    </message>
    <message>
        <source>cannot read %1: %2</source>
        <translation>无法读取 %1: %2</translation>
    </message>
    <message>
        <source>%1 is more than any %2 (at most %3 bytes)</source>
        <translation>%1 比任何%2都大（至多 %3 字节）</translation>
    </message>
    <message>
        <source>folder %1 does not exist</source>
        <translation>文件夹 %1 不存在</translation>
    </message>
    <message>
        <source>folder %1: %2</source>
        <translation>文件夹 %1: %2</translation>
    </message>
    <message>
        <source>%1 is not a folder</source>
        <translation>%1 不是文件夹</translation>
    </message>
    <message>
        <source>cannot create files in %1: %2</source>
        <translation>无法在 %1 中创建文件: %2</translation>
    </message>
    <message>
        <source>no file name given</source>
        <translation>没有给出文件名</translation>
    </message>
    <message>
        <source>cannot write %1: it is a folder</source>
        <translation>无法写入 %1: 它是文件夹</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>无法写入 %1: %2</translation>
    </message>
    <message>
        <source>cannot write %1: not open</source>
        <translation>无法写入 %1: 文件未打开</translation>
    </message>
    <message>
        <source>cannot write %1: it is a symbolic link (to %2); a link is neither written through nor replaced, give the file itself</source>
        <translation>无法写入 %1: 它是符号链接（指向 %2）；既不会通过链接写入，也不会替换链接，请直接给出文件本身</translation>
    </message>
    <message>
        <source>cannot write %1: it is %2, not a regular file</source>
        <translation>无法写入 %1: 它是%2，不是普通文件</translation>
    </message>
    <message>
        <source>cannot write %1: it is the input %2; it would be overwritten</source>
        <translation>无法写入 %1: 它就是输入 %2；写入会覆盖它</translation>
    </message>
    <message>
        <source>cannot write %1: its file name is %2 bytes, more than the %3 the file system takes</source>
        <translation>无法写入 %1: 其文件名有 %2 字节，超过文件系统允许的 %3 字节</translation>
    </message>
</context>
<context>
    <name>Seams</name>
    <message>
        <source>lens %1: no coverage run found on the middle row (start %2, end %3)</source>
        <translation>镜头 %1: 在中间一行上找不到覆盖区段（起点 %2，终点 %3）</translation>
    </message>
</context>
<context>
    <name>Stitcher</name>
    <message>
        <source>the stitch was cancelled</source>
        <translation>拼接已取消</translation>
    </message>
    <message>
        <source>not enough memory to decode %1</source>
        <translation>内存不足，无法解码 %1</translation>
    </message>
    <message>
        <source>the four photos must be decoded and of one size</source>
        <translation>四张照片必须已解码且尺寸相同</translation>
    </message>
    <message>
        <source>photo %1 is not an 8-bit colour image</source>
        <translation>照片 %1 不是 8 位彩色图像</translation>
    </message>
    <message>
        <source>not enough memory for the stitch</source>
        <translation>内存不足，无法拼接</translation>
    </message>
    <message>
        <source>the stitch failed: %1</source>
        <translation>拼接失败：%1</translation>
    </message>
    <message>
        <source>lens %1 contributes nothing to the panorama (its calibration does not point it at any part of the sphere)</source>
        <translation>镜头 %1 对全景图毫无贡献（其标定没有让它朝向球面的任何部分）</translation>
    </message>
    <message>
        <source>the lenses&apos; coverage was not found: %1</source>
        <translation>找不到各镜头的覆盖范围: %1</translation>
    </message>
    <message>
        <source>not enough memory for the sphere conversion</source>
        <translation>内存不足，无法进行球面转换</translation>
    </message>
    <message>
        <source>load photos + compute</source>
        <translation>载入照片 + 计算</translation>
    </message>
    <message>
        <source>loading photos, computing lens tables</source>
        <translation>正在载入照片，计算镜头映射表</translation>
    </message>
    <message>
        <source>expand</source>
        <translation>展开</translation>
    </message>
    <message>
        <source>expanding photos</source>
        <translation>正在展开照片</translation>
    </message>
    <message>
        <source>modify</source>
        <translation>调整</translation>
    </message>
    <message>
        <source>aligning seams</source>
        <translation>正在对齐接缝</translation>
    </message>
    <message>
        <source>middle blend</source>
        <translation>中间带融合</translation>
    </message>
    <message>
        <source>blending the equator band</source>
        <translation>正在融合赤道带</translation>
    </message>
    <message>
        <source>sphere blend</source>
        <translation>球面融合</translation>
    </message>
    <message>
        <source>blending the hemispheres</source>
        <translation>正在融合两个半球</translation>
    </message>
    <message>
        <source>sphere expand</source>
        <translation>球面展开</translation>
    </message>
    <message>
        <source>expanding the sphere</source>
        <translation>正在展开球面</translation>
    </message>
    <message>
        <source>combine</source>
        <translation>合成</translation>
    </message>
    <message>
        <source>combining and saving</source>
        <translation>正在合成并保存</translation>
    </message>
    <message>
        <source>Image does not exist</source>
        <translation>图像不存在</translation>
    </message>
    <message>
        <source>%1 cannot be decoded: %2</source>
        <translation>%1 无法解码: %2</translation>
    </message>
    <message>
        <source>Image decoding failed</source>
        <translation>图像解码失败</translation>
    </message>
    <message>
        <source>Image sizes differ</source>
        <translation>图像尺寸不一致</translation>
    </message>
    <message>
        <source>%1 is %2 x %3, %4 is %5 x %6</source>
        <translation>%1 为 %2 x %3，%4 为 %5 x %6</translation>
    </message>
</context>
<context>
    <name>VignettingFile</name>
    <message>
        <source>fall-off file</source>
        <translation>暗角文件</translation>
    </message>
    <message>
        <source>%1 is not a fall-off file: %2</source>
        <translation>%1 不是暗角文件: %2</translation>
    </message>
    <message>
        <source>the root is not an object</source>
        <translation>根不是对象</translation>
    </message>
    <message>
        <source>%1: &quot;format&quot; must be &quot;%2&quot;</source>
        <translation>%1: &quot;format&quot; 必须是 &quot;%2&quot;</translation>
    </message>
    <message>
        <source>%1: &quot;lenses&quot; must list four lenses</source>
        <translation>%1: &quot;lenses&quot; 必须列出四个镜头</translation>
    </message>
    <message>
        <source>%1: %2 of lens %3 is not a number</source>
        <translation>%1: 镜头 %3 的 %2 不是数字</translation>
    </message>
    <message>
        <source>%1: the fall-off of lens %2 is not one a lens has (it must stay between 5 % and 200 % of the centre&apos;s brightness)</source>
        <translation>%1: 镜头 %2 的暗角不是真实镜头会有的（必须保持在中心亮度的 5 % 到 200 % 之间）</translation>
    </message>
    <message>
        <source>%1: unknown key &quot;%2&quot; (a fall-off file holds &quot;format&quot; and &quot;lenses&quot;)</source>
        <translation>%1: 未知的键 &quot;%2&quot;（暗角文件只含 &quot;format&quot; 和 &quot;lenses&quot;）</translation>
    </message>
    <message>
        <source>%1: lens %2 is not an object with k1, k2 and k3</source>
        <translation>%1: 镜头 %2 不是含 k1、k2 和 k3 的对象</translation>
    </message>
    <message>
        <source>%1: unknown key &quot;%2&quot; in lens %3 (a lens holds k1, k2 and k3)</source>
        <translation>%1: 镜头 %3 中有未知的键 &quot;%2&quot;（镜头只含 k1、k2 和 k3）</translation>
    </message>
</context>
<context>
    <name>progressDialog</name>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
</context>
</TS>
