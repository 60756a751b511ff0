#version 430

struct Light{
  int _LightType;
  vec4 _Position;
  vec4 _Direction;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  float _SpotCutOff;
  float _SpotCosCutoff;
  float _SpotExponent;
  float _ConstantAttenuation;
  float _LinearAttenuation;
  float _QuadraticAttenuation;
};

struct Texture{
  vec4 _Feature;
  vec2 _Tiling;
};

struct Material{
  vec4 _Emissive;
  vec4 _Ambient;
  vec4 _Diffuse;
  vec4 _Specular;
  vec4 _Clipping;
  vec4 _Displacement;
  vec4 _Features;
  float _Shininess;
  int _Textures;
  int _PoolTexturesOffset;
  int _PoolTextures;
  Texture _Texture[16];
};

struct PassData{
  mat4 _ShadowMapMatrix[8];
  mat4 _ReflectTextureMatrix;
  mat4 _RefractTextureMatrix;
  float _ReflectionPower;
  float _RefractionPower;
  float _TranslucentDistance;
};

struct TLocals{
  vec4 LightDir;
  vec3 LightVec;
  int LightType;
  float LightDist;
  float Attenuation;
  float SceneAttenuation;
  vec3 Ambient;
  vec3 Diffuse;
  vec3 Specular;
  vec2 TexCoord0;
  vec3 Normal;
  vec3 FragViewDir;
  vec3 SpecularColor;
  vec4 BaseColor;
  vec3 SumColor;
  float Alpha;
  vec2 Shading;
  float ShadowSum;
  vec2 BumpSum;
};

uniform sampler2D _Texture0;
uniform sampler2D _NormalMapTexture;
uniform sampler2D _SpecularMapTexture;
uniform sampler2D _ShadowMapTexture0;
uniform sampler2D _ReflectionTexture;
uniform sampler2D _RefractionTexture;
uniform samplerCube _EnvironmentTexture;
layout (binding=0, std140) uniform ShaderData{
  mat4 _ModelMatrix;
  mat4 _ModelViewProjectionMatrix;
  mat4 _ModelNormalMatrix;
  mat4 _ViewMatrix;
  mat4 _ProjectionMatrix;
  vec4 _TimeInfo;
  vec4 _EyePos;
  vec3 _ViewDir;
  int _ShadingModel;
  Material _Material[1];
  Light _Lights[8];
  int _LightsCount;
  int _Options;
  int _FogMode;
  float _FogDensity;
  float _FogStart;
  float _FogEnd;
  vec4 _FogColor;
  vec4 _FrustumMin;
  vec4 _FrustumMax;
  vec4 _SceneMin;
  vec4 _SceneMax;
  vec4 _BoundaryMin;
  vec4 _BoundaryMax;
  vec4 _ViewSize;
  vec4 _ClippingPlane;
  PassData _PassData[1];
};

struct TVaryingStruct{
  vec4 v_VertPos;
  vec3 v_TransfVertPos;
  vec4 v_WorldViewProjVertPos;
  vec2 v_TexCoord0;
  vec4 v_Color0;
  mat3 v_TBN;
  mat3 v_TBN_UT;
  vec4 v_ReflProjTextureCoords;
  float v_ClipDistance;
};
in TVaryingStruct vars;
float GetDirLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir){
  float l_Dist = distance(p_TransVertPos, _Lights[i]._Position.xyz);
  p_LightDir = -_Lights[i]._Direction;
  return l_Dist;
}

float GetPointLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 p_HalfVector){
  vec3 l_VP = _Lights[i]._Position.xyz - p_TransVertPos;
  p_LightDir = vec4(normalize(l_VP), 0.0);
  p_HalfVector = normalize(l_VP - p_TransVertPos);
  return length(l_VP);
}

float GetSpotLightDir(in int i, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 p_HalfVector){
  vec3 l_VP = _Lights[i]._Position.xyz - p_TransVertPos;
  p_LightDir = -_Lights[i]._Direction;
  p_HalfVector = normalize(l_VP);
  return length(l_VP);
}

float GetLightDir(in int p_Index, in vec3 p_TransVertPos, out vec4 p_LightDir, out vec3 p_HalfVector){
  int l_Type = _Lights[p_Index]._LightType;
  if(l_Type == 0){
    p_HalfVector = vec3(0.0);
    return GetDirLightDir(p_Index, p_TransVertPos, p_LightDir);
  }
  if(l_Type == 1){
    return GetPointLightDir(p_Index, p_TransVertPos, p_LightDir, p_HalfVector);
  }
  return GetSpotLightDir(p_Index, p_TransVertPos, p_LightDir, p_HalfVector);
}

float computeSpotFalloff(in vec4 p_LightDirection, in vec3 p_HalfVector){
  float l_Cos = dot(-normalize(p_HalfVector), normalize(p_LightDirection.xyz));
  float l_InnerCos = floor(p_LightDirection.w) * 0.001;
  float l_OuterCos = fract(p_LightDirection.w);
  return clamp((l_Cos - l_OuterCos) / (l_InnerCos - l_OuterCos), step(p_LightDirection.w, 0.001), 1.0);
}

float getAttenuation(in int p_Index, in float p_Distance, in vec3 p_HalfVector){
  float l_Attenuation = 1.0 / (_Lights[p_Index]._ConstantAttenuation + _Lights[p_Index]._LinearAttenuation * p_Distance + _Lights[p_Index]._QuadraticAttenuation * p_Distance * p_Distance);
  if(_Lights[p_Index]._LightType == 2){
    float l_SpotDot = dot(-p_HalfVector, normalize(_Lights[p_Index]._Direction.xyz));
    if(l_SpotDot < _Lights[p_Index]._SpotCosCutoff){
      l_Attenuation *= 0.0;
    }
    else{
      l_Attenuation *= pow(l_SpotDot, _Lights[p_Index]._SpotExponent);
    }
  }
  return l_Attenuation;
}

float lightComputeDiffuse(vec3 N, vec3 L){
  return max(0.0, dot(N, L));
}

float lightComputeSpecular(vec3 N, vec3 V, vec3 L, float shininess){
  return pow(max(0.0, dot(normalize(V + L), N)), shininess);
}

float lightComputeSpecularPhong(vec3 N, vec3 V, vec3 L, float shininess){
  return pow(max(dot(-reflect(L, N), V), 0.0), shininess);
}

vec4 tex2D(sampler2D p_Sampler, vec2 p_TexCoord){
  return texture(p_Sampler, p_TexCoord);
}

vec4 tex2DProj(sampler2D p_Sampler, vec4 p_TexCoord){
  return textureProj(p_Sampler, p_TexCoord);
}

vec4 tex3d(sampler3D p_Sampler, vec3 p_TexCoord){
  return texture(p_Sampler, p_TexCoord);
}

vec4 texCube(samplerCube p_Sampler, vec3 p_TexCoord){
  return texture(p_Sampler, p_TexCoord);
}

float ShadowCalculation(sampler2D p_ShadowMap, mat4 p_ShadowMatrix, vec4 p_LightDir){
  const float c_MinShadow = 0.5;
  vec4 l_ShadowCoords = p_ShadowMatrix * vec4(vars.v_TransfVertPos, 1.0);
  if(l_ShadowCoords.w <= 0.0){
    return 1.0;
  }
  vec3 l_ProjCoords = l_ShadowCoords.xyz / l_ShadowCoords.w;
  if(any(lessThan(l_ProjCoords, vec3(0.0))) || any(greaterThan(l_ProjCoords, vec3(1.0)))){
    return 1.0;
  }
  float l_ClosestDepth = textureLod(p_ShadowMap, l_ProjCoords.xy, 0.0).r;
  float l_Bias = max(0.05 * (1.0 - dot(normalize(vars.v_TBN[0]), p_LightDir.xyz)), 0.005);
  return ((l_ProjCoords.z - l_Bias) > l_ClosestDepth) ? c_MinShadow : 1.0;
}

vec3 CalcBumpedNormal(sampler2D p_NormalMap, vec2 p_TexCoord){
  vec3 l_BumpMapNormal = texture(p_NormalMap, p_TexCoord).rgb;
  l_BumpMapNormal = normalize((2.0 * l_BumpMapNormal) - vec3(1.0, 1.0, 1.0));
  return normalize(vars.v_TBN * l_BumpMapNormal);
}

vec4 BumpSum(sampler2D p_BaseTex, vec2 p_TexCoord, vec3 p_Normal){
  return texture(p_BaseTex, p_TexCoord.xy);
}

#define GLI_FOG_ENABLED        1
#define GLI_FOG_MODE_LINEAR    2
#define GLI_FOG_MODE_EXP       4
#define GLI_FOG_MODE_EXP2      8
float computeFog(vec3 p_VertPos, vec3 p_EyePos){
  if((_FogMode & GLI_FOG_ENABLED) == 0){
    return 1.0;
  }
  float l_Dist = distance(p_VertPos, p_EyePos);
  float l_Fog;
  if((_FogMode & GLI_FOG_MODE_LINEAR) != 0){
    l_Fog = (_FogEnd - l_Dist) / (_FogEnd - _FogStart);
  }
  else if((_FogMode & GLI_FOG_MODE_EXP) != 0){
    l_Fog = exp(-l_Dist * _FogDensity);
  }
  else{
    l_Fog = exp(-(l_Dist * _FogDensity) * (l_Dist * _FogDensity));
  }
  return clamp(l_Fog, 0.0, 1.0);
}

void SurfaceShader(inout TLocals DATA){

}
layout (location = 0) out vec4 o_Albedo;

layout (location = 1) out float o_Alpha;

layout (location = 2) out vec4 o_Position;

layout (location = 3) out vec3 o_Normals;

void main(){
  TLocals LOCALS;
  const int c_ClipPlaneFlag = 0x01;
  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){ discard; }
  LOCALS.Attenuation = 1.0;
  LOCALS.SceneAttenuation = 0.0;
  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);
  LOCALS.Diffuse = vec3(0.00, 0.00, 0.00);
  LOCALS.Specular = vec3(0.00, 0.00, 0.00);
  LOCALS.SpecularColor = vec3(0.00, 0.00, 0.00);
  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);
  LOCALS.SumColor = vec3(1.00, 1.00, 1.00);
  LOCALS.Alpha = 1.0;
  LOCALS.ShadowSum = 0.0;
  LOCALS.BumpSum = vec2(1.00, 1.00);
  LOCALS.SpecularColor = _Material[0]._Specular.rgb;
  LOCALS.FragViewDir = normalize(_EyePos.xyz - vars.v_TransfVertPos.xyz);
  LOCALS.TexCoord0 = vars.v_TexCoord0;
  vec2 l_Tiling0 = _Material[0]._Texture[0]._Tiling;
  LOCALS.TexCoord0 = vec2(mod(LOCALS.TexCoord0.x * l_Tiling0.x, 1.0), mod(LOCALS.TexCoord0.y * l_Tiling0.y, 1.0));
  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, LOCALS.TexCoord0);
for(int i = 0; i < _LightsCount; i++){
    LOCALS.LightType = _Lights[i]._LightType;
    LOCALS.LightDist = GetLightDir(i, vars.v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);
    float l_Falloff = 1.0;
    if(LOCALS.LightType == 2){
      l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);
    }
    if(LOCALS.LightType == 0){
      LOCALS.Attenuation = 1.0;
    }
    else{
      LOCALS.Attenuation = getAttenuation(i, LOCALS.LightDist, LOCALS.LightVec);
    }
    LOCALS.SceneAttenuation += LOCALS.Attenuation;
    LOCALS.Shading.x = lightComputeDiffuse(LOCALS.Normal, LOCALS.LightDir.xyz);
    if(_Material[0]._Shininess <= 1.0){
      LOCALS.Shading.y = 0.0;
    }
    else if(_ShadingModel == 1){
      LOCALS.Shading.y = lightComputeSpecularPhong(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, _Material[0]._Shininess);
    }
    else if(_ShadingModel == 2){
      LOCALS.Shading.y = lightComputeSpecular(LOCALS.Normal, LOCALS.FragViewDir, LOCALS.LightDir.xyz, _Material[0]._Shininess);
    }
    else{
      LOCALS.Shading.y = 0.0;
    }
    LOCALS.Shading *= (LOCALS.Attenuation * l_Falloff);
    LOCALS.Ambient += _Lights[i]._Ambient.rgb;
    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * LOCALS.Shading.x;
    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;

    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], LOCALS.LightDir);
}
  LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);
  LOCALS.Alpha = LOCALS.BaseColor.a;
  LOCALS.SpecularColor += tex2D(_SpecularMapTexture, LOCALS.TexCoord0).rgb;
  vec3 l_InvFragViewDir = -normalize(LOCALS.FragViewDir.xyz);
  if(_PassData[0]._RefractionPower > 0.0){
    float l_RefrRatio = 1.0 / 1.52;
    vec3 l_RefrViewDir = refract(l_InvFragViewDir, normalize(LOCALS.Normal), l_RefrRatio);
    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_RefrViewDir);
    LOCALS.BaseColor.rgb = mix(LOCALS.BaseColor.rgb, l_EnvTex.rgb, _PassData[0]._RefractionPower);
  }
  if(_PassData[0]._ReflectionPower > 0.0){
    vec3 l_ReflViewDir = reflect(l_InvFragViewDir, normalize(LOCALS.Normal));
    vec4 l_EnvTex = texCube(_EnvironmentTexture, l_ReflViewDir);
    LOCALS.BaseColor.rgb = mix(LOCALS.BaseColor.rgb, l_EnvTex.rgb, _PassData[0]._ReflectionPower);
  }
  if(_PassData[0]._ReflectionPower > 0.0){
    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);
    LOCALS.BaseColor.rgb = mix(LOCALS.BaseColor.rgb, l_ReflTex.rgb, _PassData[0]._ReflectionPower);
  }
  if(_PassData[0]._RefractionPower > 0.0){
    vec4 l_RefrTex = tex2DProj(_RefractionTexture, _PassData[0]._RefractTextureMatrix * vars.v_WorldViewProjVertPos);
    LOCALS.BaseColor.rgb = mix(LOCALS.BaseColor.rgb, l_RefrTex.rgb, _PassData[0]._RefractionPower);
  }
  SurfaceShader(LOCALS);
  LOCALS.Specular *= LOCALS.SpecularColor;
  LOCALS.SumColor = 
    (_Material[0]._Emissive.rgb + 
    (_Material[0]._Ambient.rgb * LOCALS.Ambient) + 
    (_Material[0]._Diffuse.rgb * LOCALS.Diffuse) + 
    (_Material[0]._Specular.rgb * LOCALS.Specular));
  LOCALS.SumColor = clamp(LOCALS.SceneAttenuation, 0.0, 1.0) * (LOCALS.SumColor * LOCALS.BaseColor.rgb);
  LOCALS.ShadowSum = clamp(LOCALS.ShadowSum, 0.0, 1.0);
  LOCALS.SumColor *= LOCALS.ShadowSum;
  LOCALS.Alpha *= _Material[0]._Features.x;
  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);
  if( (abs(o_Albedo.r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a) &&
    (abs(o_Albedo.g - _Material[0]._Clipping.g) < _Material[0]._Clipping.a) &&
    (abs(o_Albedo.b - _Material[0]._Clipping.b) < _Material[0]._Clipping.a) ) discard;
  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(vars.v_TransfVertPos.xyz, _EyePos.xyz));
  const int c_IsTranslucent = 0x02;
  if((_Options & c_IsTranslucent) == c_IsTranslucent){
    if(LOCALS.Alpha >= 0.003){
      o_Position = vec4(vars.v_TransfVertPos.xyz, gl_FragCoord.z);
      o_Normals = LOCALS.Normal.xyz;
    }
    else{
      discard;
    }
  }
  if((_Options & c_IsTranslucent) == c_IsTranslucent){
    vec4 l_WBOITColor = o_Albedo;
    float l_FragVertDist = abs(vars.v_WorldViewProjVertPos.z / _EyePos.z);
    float l_FragDist = clamp(0.03 / (1e-5 + pow(l_FragVertDist, 4.0)), 1e-2, 3e3);
    float l_Weight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * LOCALS.Alpha), LOCALS.Alpha) * l_FragDist;
    o_Albedo = vec4(l_WBOITColor.rgb * LOCALS.Alpha, LOCALS.Alpha) * l_Weight;
    o_Alpha = LOCALS.Alpha;
  }
  else{
    o_Position = vec4(vars.v_TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);
    o_Normals = LOCALS.Normal.xyz;
    o_Alpha = 1.0;
  }

}
